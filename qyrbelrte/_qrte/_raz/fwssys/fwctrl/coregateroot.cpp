#include "qyrbelrte/_qrte/_raz/fwssys/fwctrl/coregateroot.hpp"
#include "qyrbelrte/_qrte/_raz/fwssys/assys/jobtally.hpp"
#include "qyrbelrte/_qrte/_raz/fwssys/fwmp/forkroll.hpp"

#include <unistd.h>

#include <atomic>

#include "qyrbelrte/_qrte/_raz/fwssys/fwcore/types/clocktools.hpp"
#include "qyrbelrte/_qrte/_raz/fwssys/fwcore/lc/vitalchief_exit.hpp"
#include "qyrbelrte/_qrte/_raz/fwssys/fwcore/logging/journalface.hpp"
#include "qyrbelrte/_qrte/_raz/fwssys/fwcore/lc/coregatelinkside.hpp"
#include "qyrbelrte/_qrte/_raz/fwssys/fwcore/lc/runvitality.hpp"
#include "qyrbelrte/_qrte/_raz/fwssys/fwcore/types/corefaultnumbers.hpp"
#include "qyrbelrte/_qrte/_raz/fwssys/fwmp/api/forktoolscore.hpp"
#include "qyrbelrte/_qrte/_raz/fwssys/fwmp/pxs/forklink.hpp"
#include "qyrbelrte/_qrte/_raz/fwtdb/corewordingvault.hpp"
#include "qyrbelrte/_qrte/_raz/fwssys/fwcore/types/hopkit.hpp"
#include "qyrbelrte/_qrte/_raz/fwssys/fwcore/types/shortnames.hpp"
#include "qyrbelrte/_qrte/_raz/fwssys/assys/coreenvsetup.hpp"
#include "qyrbelrte/_qrte/pyx/pyxref.hpp"
#include "qyrbelrte/_qrte/pyx/pyxmemo.hpp"

namespace qyr::coregateroot {

namespace {

using namespace shortnames;

constexpr const char* kCoregaterootModule = "qyrbelrte._qrte._raz.fwssys.fwctrl.coregateroot";

// The module, loaded before its functions run; its names are read at each use (tests stand
// doubles in for the manager and the interpreter facts).
py::handle RootModule() {
  static pyx::OnceObject mod;
  return mod.Get([] { return py::reinterpret_borrow<O>(pyx::Import(kCoregaterootModule)); });
}
O Bound(const pyx::Name& name_) { return pyx::Attr(RootModule(), name_); }

// The runtime configuration record's flags: in C++ while its class keeps them, by name
// otherwise (a none record raises as the look-up does).
enum EPolicyFlag { kPolicyValid, kPolicyNoChildren };
bool PolicyFlag(py::handle policy_, EPolicyFlag which_) {
  using E = _CoreEnvSetup;
  static const hopkit::FlagRow<E> rows[] = {{"_isValid", &E::_isValid},
                                            {"_isSubSystemMultiProcessingDisabled", &E::_isSubSystemMultiProcessingDisabled}};
  return hopkit::Flag(rows[which_], policy_);
}

// The process whose request is starting the framework, 0 for none. A process id rather than
// a flag: a child forked meanwhile has no start under way.
std::atomic<pid_t> gStarting{0};

// Takes the mark for this process; false when a start of this process holds it.
bool TakeStartMark() {
  const pid_t me = getpid();
  pid_t cur = gStarting.load();
  while (cur != me) {
    if (gStarting.compare_exchange_weak(cur, me)) return true;
  }
  return false;
}

struct StartMark {
  ~StartMark() { gStarting.store(0); }
};

// The child-process connection's manager slot, retired by the end of an earlier run, takes
// no manager again: a second set-up would fail and book its failure into the record of the
// run that ended. Refused before anything of the earlier run is touched.
bool ForkSlotRetired() { return PyLong_Check(_ForkLink::ManagerSlot().ptr()); }

constexpr const char* kOncePerProcess =
    "The framework has run in this process already; while multiprocessing is enabled it starts once per process.";

void Report(_EFwErrorCode code_, K text_, std::vector<std::string> args_ = {}) {
  journalface::_XLogErrorEC(code_, args_.empty() ? _CoreWordingVault::GetText(text_)
                                                 : _CoreWordingVault::FormatText(text_, args_));
}

// None for a text of white space only, the list of its words for any other text, every
// other value unchanged.
O NormalisedOptions(py::handle startOptions_) {
  O opts = py::reinterpret_borrow<O>(startOptions_);
  if (!PyUnicode_Check(startOptions_.ptr())) return opts;
  py::list words = pyx::CallAttr(opts, "split"_n);
  return words.empty() ? O(py::none()) : O(words);
}

// The hash of this module's path and folder name; for a non-empty list of options, the hash
// of the options followed by that first one (on a copy: the options stay as given).
O StartupPass(py::handle opts_) {
  O file = pyx::Attr(RootModule(), "__file__"_n);
  O path = pyx::ImportModule("os.path");
  O folder = pyx::CallAttr(path, "basename"_n, pyx::CallAttr(path, "dirname"_n, file));
  O pass = py::int_(_ClockTools::GetHash(py::make_tuple(file, folder)));
  if (!PyList_Check(opts_.ptr()) || PyList_GET_SIZE(opts_.ptr()) == 0) return pass;
  py::list all = py::reinterpret_steal<py::list>(PySequence_List(opts_.ptr()));
  if (!all) throw py::error_already_set();
  all.append(pass);
  return py::int_(_ClockTools::GetHash(py::tuple(all)));
}

}  // namespace

bool FwApiIsFwAvailable() { return coregatelinkside::_APIsCoreGateLinked(); }

namespace {
// The start-method utilities below ask the entry through this.
const struct FwAvailableFiller {
  FwAvailableFiller() { forktoolscore::FillFwAvailable(&FwApiIsFwAvailable); }
} gFwAvailableFiller;
}  // namespace

bool FwApiStartQyrFW(py::handle startOptions_) {
  O sys = Bound("_SystemInfo"_n);
  const std::string rteVer = py::str(pyx::Attr(Bound("_FwVersion"_n), "_GetRteVersionInfo"_n)(py::arg("bSkipPrefix_") = true));
  if (!pyx::Truth(pyx::CallAttr(sys, "_IsPyVersionSupported"_n))) {
    Report(_EFwErrorCode::UE_00160, K::eLogMsg_CoreGateRoot_TID_014, {rteVer});
    return false;
  }
  O policy = pyx::Attr(Bound("_CoreEnvSetup"_n), "_GetInstance"_n)(py::arg("bFreeze_") = true);
  if (!PolicyFlag(policy, kPolicyValid)) {
    Report(_EFwErrorCode::UE_00210, K::eLogMsg_CoreGateRoot_TID_016, {pyx::Str(pyx::CallAttr(policy, "__str__"_n))});
    return false;
  }
  if (pyx::Truth(pyx::CallAttr(sys, "_IsGilDisabled"_n)) &&
      !pyx::Truth(pyx::CallAttr(sys, "_IsPyVersionSupportedFTPython"_n))) {
    Report(_EFwErrorCode::UE_00161, K::eLogMsg_CoreGateRoot_TID_017,
           {pyx::Str(pyx::CallAttr(sys, "_GetPythonVer"_n)), rteVer});
    return false;
  }
  if (pyx::CallAttr(Bound("_CoreGateLinkAP"_n), "_APIsCoreGateLinked"_n).cast<bool>() || !TakeStartMark()) {
    Report(_EFwErrorCode::UE_00001, K::eLogMsg_CoreGateRoot_TID_001);
    return false;
  }
  StartMark mark;
  // A new run: nothing an earlier one kept answers in it.
  pyx::memo::NoteRunBoundary();
  // The exit waits for a start under way, and refuses one once it has begun.
  lcexit::_LcRequestMark underWay(lcexit::ERequest::eStart);
  if (!lcexit::AdmitStart()) return false;
  if (!PolicyFlag(policy, kPolicyNoChildren) && ForkSlotRetired()) {
    journalface::_XLogErrorEC(_EFwErrorCode::UE_00001, kOncePerProcess);
    return false;
  }
  // What the live view counted of an earlier run stays with that run.
  jobtally::NewRun();
  forkroll::NewRun();
  O opts = NormalisedOptions(startOptions_);
  O mgr = Bound("_LcManager"_n);
  O startupPolicy = pyx::CallAttr(mgr, "_CreateStartupPolicy"_n, StartupPass(opts));
  if (startupPolicy.is_none()) return false;
  const bool bannerBefore = _LcFailure::_IsResultPrinted();
  O rec = pyx::CallAttr(mgr, "_CreateVitalChief"_n, startupPolicy, opts);
  if (rec.is_none()) {
    // A start that ended with the result banner has said why there: the banner stays the
    // run's last line.
    if (bannerBefore || !_LcFailure::_IsResultPrinted()) Report(_EFwErrorCode::UE_00162, K::eLogMsg_CoreGateRoot_TID_004);
    return false;
  }
  O sem = pyx::Attr(rec, "syncSem"_n);
  if (!sem.is_none()) pyx::CallAttr(sem, "acquire"_n);
  lcexit::StopStartedAtExit();
  return true;
}

}  // namespace qyr::coregateroot
