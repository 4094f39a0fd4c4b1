"""The error code table: members, order, values and the text forms of a code."""

import pickle

import pytest

from _raz.fwssys.fwerrh.corefaultnumbers import _EFwErrorCode as EC

OFFSET = 0x8000

# Each group: prefix, digits of the number, its members as numbers (single or inclusive
# ranges) and the rule of a member's value.
def _vfe_value(n):
    if n <= 567:
        return OFFSET + 6000 + n
    if n <= 963:
        return OFFSET + 5636 + n
    return OFFSET + 5635 + n


GROUPS = [
    ("FE_LCSF_", 3, 90, [(1, 14), (25, 47), (49, 54), (56, 63), (65, 76), 79, (81, 99), (102, 104), 107, 109, 110,
                         999], lambda n: OFFSET + 4000 + n),
    ("VFE_", 5, 514, [(1, 10), (12, 14), 17, 23, 24, 27, (33, 36), (40, 58), (60, 64), (66, 72), (75, 81), (91, 93),
                      95, 96, 98, 99, (101, 112), (114, 122), 124, (127, 140), (142, 153), (155, 178), (184, 194), 196,
                      197, (201, 214), (218, 245), (247, 262), (265, 267), (271, 289), (291, 312), (314, 329),
                      (332, 335), (337, 339), 343, (347, 359), 361, 362, (364, 377), 381, 382, (385, 387), (389, 409),
                      413, (418, 440), (442, 459), 461, 462, 466, (468, 502), (507, 517), (522, 530), (532, 536),
                      (542, 559), (561, 567), (932, 940), 942, 943, (945, 960), 962, 963, (965, 973), (976, 979),
                      (984, 988), 990, (992, 995)], _vfe_value),
    ("VUE_", 5, 30, [(2, 5), (7, 9), (12, 14), (17, 24), 27, 28, (30, 32), (34, 40)], lambda n: 8000 + n),
    ("FE_", 5, 175, [1, 2, (6, 11), 16, (18, 32), 34, 37, (45, 48), 50, (70, 78), (83, 91), (101, 106), (108, 113),
                     199, 200, (289, 316), 324, 325, (328, 358), 375, 376, (416, 426), (434, 438), 454, 455, 462, 562,
                     570, 571, (632, 634), 689, 708, 709, 715, 716, 820, 821, (826, 829), 887, (901, 904),
                     (921, 926), 931, 932], lambda n: OFFSET + 10000 + n),
    ("UE_", 5, 173, [(1, 9), (13, 16), (29, 34), (56, 61), 67, (71, 73), 92, 95, 96, 98, 103, (111, 113), 115, 116,
                     (118, 120), (123, 139), (148, 152), (155, 158), (160, 168), (170, 179), (181, 193), (195, 203),
                     (205, 217), (219, 223), (225, 242), (244, 268), (273, 275)], lambda n: 20000 + n),
]


def _expected():
    out = []
    for prefix, digits, count, spans, rule in GROUPS:
        numbers = []
        for s in spans:
            numbers += list(range(s[0], s[1] + 1)) if isinstance(s, tuple) else [s]
        assert len(numbers) == count, prefix
        out += [(prefix + str(n).zfill(digits), rule(n)) for n in numbers]
    return out


EXPECTED = _expected()


def test_members_names_values_and_order_match_the_table():
    assert len(EXPECTED) == 982
    assert [(m.name, m.value) for m in EC] == EXPECTED
    assert len(EC) == len(EC.__members__) == 982


@pytest.mark.parametrize("name, value, net", [
    ("FE_LCSF_001", 0x8FA1, 4001), ("FE_LCSF_110", 0x900E, 4110), ("FE_LCSF_999", 0x9387, 4999),
    ("VFE_00001", 0x9771, 6001), ("VFE_00474", 0x994A, 6474), ("VFE_00567", 0x99A7, 6567),
    ("VFE_00932", 0x99A8, 6568), ("VFE_00940", 0x99B0, 6576), ("VFE_00942", 0x99B2, 6578),
    ("VFE_00963", 0x99C7, 6599), ("VFE_00965", 0x99C8, 6600), ("VFE_00995", 0x99E6, 6630),
    ("VUE_00002", 0x1F42, 8002), ("VUE_00040", 0x1F68, 8040),
    ("FE_00001", 0xA711, 10001), ("FE_00932", 0xAAB4, 10932),
    ("UE_00001", 0x4E21, 20001), ("UE_00275", 0x4F33, 20275),
])
def test_group_boundaries_and_text_forms(name, value, net):
    m = EC[name]
    assert m.value == value and m == value
    assert m.toInt == net
    assert m.toSInt == -net
    assert m._EFwErrorCode__netValue == net
    assert m.toStr == "0x{0:04X}".format(value)
    assert len(m.toStr) == 6


def test_declaration_order_at_group_joins():
    names = [m.name for m in EC]
    assert names[:2] == ["FE_LCSF_001", "FE_LCSF_002"] and names[-2:] == ["UE_00274", "UE_00275"]
    for before, after in [("FE_LCSF_999", "VFE_00001"), ("VFE_00995", "VUE_00002"), ("VUE_00040", "FE_00001"),
                          ("FE_00932", "UE_00001"), ("VFE_00567", "VFE_00932")]:
        assert names.index(after) == names.index(before) + 1


def test_accessors_over_all_members():
    fe_codes = [m for m in EC if m.name.startswith(("FE_", "VFE_"))]
    user_codes = [m for m in EC if m.name.startswith(("VUE_", "UE_"))]
    assert all(m.value > OFFSET for m in fe_codes) and all(m.value < OFFSET for m in user_codes)
    for m in EC:
        net = m.value - OFFSET if m.value > OFFSET else m.value
        assert m.toSInt == -m.toInt == -net < 0
        assert m.toStr == "0x{0:04X}".format(m.value)
        assert m.toSInt == m.toSInt  # a read changes nothing
    # Signed numbers and hex texts name one code each.
    assert len({m.toSInt for m in EC}) == len({m.toStr for m in EC}) == 982


def test_fe_code_shows_as_negated_net_value():
    assert EC.FE_00103.toSInt == -10103
    assert EC.FE_LCSF_097.toSInt == -4097
    assert EC.UE_00111.toSInt == -20111  # user codes are negative as well
    assert EC.FE_LCSF_999.toStr == "0x9387"  # the hex text keeps the offset


def test_offset_is_a_private_constant_not_a_member():
    assert EC._EFwErrorCode__FE_OFFSET == OFFSET
    assert "_EFwErrorCode__FE_OFFSET" not in EC.__members__
    assert all(m.value != OFFSET for m in EC)
    with pytest.raises(ValueError):
        EC(OFFSET)


@pytest.mark.parametrize("absent", ["VUE_00001", "VFE_00568", "VFE_00931", "VFE_00964", "FE_LCSF_111",
                                    "FE_LCSF_998", "UE_00276"])
def test_numbers_without_a_member(absent):
    assert absent not in EC.__members__


def test_a_plain_integer_is_no_error_code():
    assert EC.VUE_00002 == 8002 and hash(EC.VUE_00002) == hash(8002)
    assert not isinstance(8002, EC)
    assert isinstance(EC.VUE_00002, EC) and isinstance(EC.VUE_00002, int)
    assert EC(8002) is EC.VUE_00002


def test_members_survive_pickling():
    assert pickle.loads(pickle.dumps(EC.VFE_00474)) is EC.VFE_00474


def test_module_offers_only_the_enumeration():
    import _raz.fwssys.fwerrh.corefaultnumbers as mod
    assert [n for n in vars(mod) if not n.startswith("__")] == ["_EFwErrorCode"]
