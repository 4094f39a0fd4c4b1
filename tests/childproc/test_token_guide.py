"""The token guide and header: sizes, the default supplied-data size from the front end,
equal header lengths over the token's range, segment sizes, one class-wide guide."""

import pickle
import types

import pytest

import qyrbelrte.api as api
from childkit import HO, Guide, Header, PSXcp, Token

MAX_SD = 0x7FF00000


def forced(**kw):
    return Guide(bForce_=True, **kw)


@pytest.mark.parametrize("front, default", [
    (5000, 5000), (0, 10240), (-7, 10240), ("x", 10240), (2.5, 10240), (None, 10240), (2, 4),
    (MAX_SD + 1, MAX_SD), (MAX_SD, MAX_SD), (True, 4),
], ids=repr)
def test_default_supplied_data_size_from_the_front_end(monkeypatch, front, default):
    monkeypatch.setattr(api, "EXmpPredefinedID", types.SimpleNamespace(DefaultSuppliedDataMaxSize=front))
    assert forced()._defaultProcessSDataSize == default


def test_a_front_end_without_the_value_fails_the_construction(monkeypatch, no_guide):
    monkeypatch.setattr(api, "EXmpPredefinedID", types.SimpleNamespace())
    with pytest.raises(AttributeError):
        Guide()
    assert Guide._mstr is None


def test_fixed_sizes():
    g = forced()
    h = len(pickle.dumps(Header(HO)))
    assert (g._headerOffset, g._headerSize, g._initialPayload, g._processFailurePayload) == \
        (HO, h, pickle.dumps(Header(HO)), pickle.dumps(None))
    assert (g._minProcessSDataSize, g._maxProcessSDataSize, g._maxXcpPayloadSize, g._isTrackingProcessXcp) == \
        (4, MAX_SD, 9728, True)
    assert (g._minTokenPldSize, g._maxTokenPldSize, Guide._PxsTokenGuide__DPSDS) == (h + 4, h + 512 + MAX_SD, 10240)
    off = forced(bXcpTrackingDisabled_=1)
    assert (off._maxXcpPayloadSize, off._isTrackingProcessXcp, off._minTokenPldSize, off._maxTokenPldSize) == \
        (0, False, g._minTokenPldSize, g._maxTokenPldSize)


@pytest.mark.parametrize("sz", [HO, HO + 1, HO + 0xFFFF, HO + MAX_SD + 512])
def test_every_header_of_the_range_has_the_header_size(sz):
    dump = pickle.dumps(Header(sz))
    assert len(dump) == forced()._headerSize and pickle.loads(dump)._sz == sz


@pytest.mark.parametrize("tracking, m, extra", [
    (True, 100, 9728), (True, 9728, 9728), (True, 20000, 20000), (True, None, 10240),
    (False, 100, 100), (False, None, 10240),
])
def test_segment_size(tracking, m, extra):
    g = forced(bXcpTrackingDisabled_=not tracking)
    assert g._GetProcessPayloadSize(maxSDSize_=m) == g._headerSize + 512 + extra
    if m is None:
        assert g._GetProcessPayloadSize() == g._headerSize + 512 + extra


def test_one_class_wide_guide(no_guide):
    assert Guide(bForce_=True) is not None and Token._GetTokenGuide() is None
    first = Guide()
    assert Guide._mstr is first and Token._GetTokenGuide() is first
    with pytest.raises(PSXcp) as xi:
        Guide(bXcpTrackingDisabled_=True)
    assert (xi.value.message, xi.value.code) == (None, None)
    other = Guide(bXcpTrackingDisabled_=True, bForce_=True)
    assert Guide._mstr is first and not other._isTrackingProcessXcp
