"""Thread profile: the handlers its construction walks are the ones its class's handler list
holds: the class's own members, a Python subclass's overrides, a record changed after the
list was made."""

import sys

import pytest

from workerstandins import TR, VS, W, conn, host_thread, target


def _subclass(name, **members):
    return type(name, (W,), dict(members))


# id: (constructor arguments, handler name, positional arguments the handler is given after self)
CALLS = {
    "connection": (lambda c: dict(ruzarConn_=c, tpAttrs_={W._ATTR_KEY_TASK_RIGHTS: TR.eAppJob | TR.eXTaskTask}),
                   "SetXTaskConn", lambda c: (c, None, TR.eAppJob | TR.eXTaskTask)),
    "target": (lambda c: dict(thrdTgtCIF_=c, taskName_="t"), "SetThreadTarget", lambda c: (c, "t", None)),
    "enclosed thread": (lambda c: dict(enclHThrd_=c), "SetEnclosedPyThread", lambda c: (c, None, None, None, None)),
}
MAKE = {"connection": conn, "target": target, "enclosed thread": host_thread}


@pytest.mark.parametrize("case", list(CALLS))
def test_an_override_in_a_subclass_is_called_with_the_walk_arguments(case):
    kwargs, handler, expected = CALLS[case]
    seen = []

    def override(self, *args):
        seen.append(args)
        return getattr(W, handler)(self, *args)      # the runtime's member still does the work

    value = MAKE[case]()
    p = _subclass(f"Over{handler}", **{handler: override})(**kwargs(value))
    assert seen == [expected(value)]
    assert p.profileStatus is VS.eValid


def test_a_subclass_without_overrides_validates_as_the_class_itself():
    Plain = _subclass("PlainWorkerProfile")
    for make in (lambda: dict(ruzarConn_=conn()), lambda: dict(thrdTgtCIF_=target()),
                 lambda: dict(enclHThrd_=host_thread(), ruzarConn_=conn(sync=True))):
        a, b = W(**make()), Plain(**make())
        assert a.profileStatus is b.profileStatus is VS.eValid
        assert a.taskRightsMask is not None and a.taskRightsMask == b.taskRightsMask


def test_a_raising_override_reaches_the_constructor():
    def boom(self, *args):
        raise LookupError("handler")

    with pytest.raises(LookupError, match="handler"):
        _subclass("RaisingProfile", SetXTaskConn=boom)(ruzarConn_=conn())


def test_a_record_given_more_optional_names_calls_the_binding_as_before():
    cls = _subclass("WiderRecordProfile")
    cls(thrdTgtCIF_=target())                       # registers the class's list
    rec = next(r for r in cls(thrdTgtCIF_=target())._GetProfileHandlersList() if r.handler.__name__ == "SetXTaskConn")
    rec.optAttrsNames.append(W._ATTR_KEY_ARGS)      # one positional argument more than the member takes
    with pytest.raises(TypeError, match="incompatible function arguments"):
        cls(ruzarConn_=conn())


def test_keys_are_the_interned_texts_of_the_key_constants():
    p = W(ruzarConn_=conn())
    keys = list(p.profileAttributes)
    assert W._ATTR_KEY_XTASK_CONN in keys and W._ATTR_KEY_TASK_RIGHTS in keys
    assert all(k is sys.intern(str(k)) for k in keys)
    assert p.utConn is p.profileAttributes[W._ATTR_KEY_XTASK_CONN]


# id: (rights given to the connection's setter, accepted, codes)
CONN_RIGHTS = {
    "app job with the task right": (lambda: TR.eAppJob | TR.eXTaskTask, True, []),
    "core job with the task right": (lambda: TR.eCoreJob | TR.eXTaskTask, True, []),
    "app job without the task right": (lambda: TR.eAppJob, False, ["FE_00338"]),
    "both kinds": (lambda: TR.eAppJob | TR.eCoreJob | TR.eXTaskTask, False, ["FE_00338"]),
    "neither kind": (lambda: TR.eXTaskTask, False, ["FE_00338"]),
    "a bit no right names": (lambda: TR(0x20) | TR.eAppJob | TR.eXTaskTask, False, []),
}


@pytest.mark.parametrize("case", list(CONN_RIGHTS))
def test_connection_rights_of_the_setter(reports, case):
    from test_thread_profile import fresh
    rights, accepted, expected = CONN_RIGHTS[case]
    p = fresh()
    reports.clear()
    assert p.SetXTaskConn(conn(), None, rights()) is accepted
    assert [r[2] for r in reports.all() if r[2] != 0] == expected
    assert p.profileStatus is (VS.eValid if accepted else VS.eInvalid)


def test_the_handler_list_is_found_by_the_name_the_class_answers():
    from _raz.fwssys.fwcore.types.sharedkindsplus import _AbsFwProfile
    seen = []

    class Meta(type(W)):
        @property
        def __name__(cls):
            return "MetaNamedWorkerProfile"

    def own(self, *args):
        seen.append(args)
        return W.SetThreadTarget(self, *args)

    Named = Meta("NamedWorkerProfile", (W,), {"SetThreadTarget": own})
    Named(thrdTgtCIF_=target())
    table = _AbsFwProfile._AbsFwProfile__GetProfileHandlersList("MetaNamedWorkerProfile")
    assert table is not None and len(seen) == 1
    assert _AbsFwProfile._AbsFwProfile__GetProfileHandlersList("NamedWorkerProfile") is None
    # A class renamed after its first construction finds the list of its new name.
    Renamed = _subclass("BeforeRenameProfile", SetThreadTarget=own)
    Renamed(thrdTgtCIF_=target())
    Renamed.__name__ = "AfterRenameProfile"
    p = Renamed(thrdTgtCIF_=target())
    assert p._GetProfileHandlersList() is _AbsFwProfile._AbsFwProfile__GetProfileHandlersList("AfterRenameProfile")
    assert p._GetProfileHandlersList() is not _AbsFwProfile._AbsFwProfile__GetProfileHandlersList("BeforeRenameProfile")
    assert len(seen) == 3 and p.profileStatus is VS.eValid
