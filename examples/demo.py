"""Demo application: imports the runtime and shows what it offers so far."""

import qyrbelrte  # noqa: F401  (installs the short import roots)


def main():
    from _raz.fwssys.fwcore.types.sharedkinds import _FwVersion, _SystemInfo
    from _raz.fwssys.fwerrh.corefaultnumbers import _EFwErrorCode
    from _raz.fwtdb.corewordingkey import _ECoreWordingKey

    print("qyrbelrte runtime", _FwVersion._GetRteVersionInfo())
    print("  runtime version :", _FwVersion._GetRteVersionInfo(bSkipPrefix_=True))
    print("  python version  :", _SystemInfo._GetPythonVer(),
          "(supported)" if _SystemInfo._IsPyVersionSupported() else "(not supported)")
    print("  free-threaded   :", _SystemInfo._IsGilDisabled())
    print("  platform        :", _SystemInfo._GetPlatform())
    print("  byte order      :", "little-endian" if _SystemInfo._IsLittleEndian() else "big-endian")
    print("  cpu cores       :", _SystemInfo._GetCpuCoresCount())
    print("  error codes     :", len(_EFwErrorCode))
    print("  text identifiers:", len(_ECoreWordingKey))


if __name__ == "__main__":
    main()
