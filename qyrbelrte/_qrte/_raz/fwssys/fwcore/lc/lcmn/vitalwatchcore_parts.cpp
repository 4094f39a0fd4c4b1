// The sweep summary and the clean-up list of the monitor.
#include "qyrbelrte/_qrte/_raz/fwssys/fwcore/lc/lcmn/vitalwatchcore.hpp"

#include <algorithm>
#include <unordered_map>
#include <unordered_set>

#include "qyrbelrte/_qrte/_raz/fwssys/fwcore/types/hopkit.hpp"

namespace qyr {

// ---- sweep summary ----------------------------------------------------------------------

// ---- clean-up list ----------------------------------------------------------------------

namespace {
uintptr_t IdOf(py::handle obj_) { return reinterpret_cast<uintptr_t>(obj_.ptr()); }
}  // namespace

_LcMonGCItem::_LcMonGCItem(py::object item_) : id_(IdOf(item_)) { i_ = pyx::AnyThreadRef(std::move(item_)); }

py::object _LcMonGCItem::itemID() const {
  return py::reinterpret_steal<py::object>(PyLong_FromVoidPtr(reinterpret_cast<void*>(id_)));
}

_LcMonGC::Item _LcMonGC::_AddItem(py::handle item_, py::handle allIDs_) {
  py::object id = py::reinterpret_steal<py::object>(PyLong_FromVoidPtr(item_.ptr()));
  const int known = PySequence_Contains(allIDs_.ptr(), id.ptr());
  if (known < 0) throw py::error_already_set();
  if (known == 1) return nullptr;
  auto entry = std::make_shared<_LcMonGCItem>(py::reinterpret_borrow<py::object>(item_));
  std::lock_guard<std::mutex> g(m_);
  if (!ai_) return nullptr;
  ai_->push_back(entry);
  return entry;
}

std::vector<py::object> _LcMonGC::TakeAgedItems(const std::vector<py::object>& items_) {
  std::vector<Item> aged;
  {
    std::lock_guard<std::mutex> g(m_);
    if (!ai_) return {};
    std::vector<Item>& list = *ai_;
    // The identities known before this call; not extended by the entries filed here. The
    // sweep hands the same objects over at every walk: an entry is made only for a new one
    // (taking a reference calls and drops nothing).
    // Sorted identities (one allocation per walk, none per entry).
    std::vector<uintptr_t> known;
    known.reserve(list.size());
    for (const Item& e : list) known.push_back(e->Id());
    std::sort(known.begin(), known.end());
    const size_t before = list.size();
    for (const py::object& obj : items_) {
      if (std::binary_search(known.begin(), known.end(), IdOf(obj))) continue;
      list.push_back(std::make_shared<_LcMonGCItem>(obj));
    }
    // The entries known before age by one; each that is too old takes the first entry of
    // its identity out of the list, the others keep their order.
    std::vector<std::pair<uintptr_t, int>> leaving;  // identity, entries of it leaving
    for (size_t i = 0; i < before; ++i) {
      const Item& e = list[i];
      e->IncAge();
      if (e->itemAge() <= kMaxItemAge) continue;
      aged.push_back(e);
      leaving.emplace_back(e->Id(), 1);
    }
    if (!leaving.empty()) {
      std::sort(leaving.begin(), leaving.end());
      // One row per identity, with its count.
      size_t rows = 0;
      for (size_t i = 0; i < leaving.size(); ++i) {
        if (rows > 0 && leaving[rows - 1].first == leaving[i].first) {
          ++leaving[rows - 1].second;
        } else {
          leaving[rows++] = leaving[i];
        }
      }
      leaving.resize(rows);
      // Compacted in place: an entry taken out holds an object `aged` holds too.
      size_t keep = 0;
      for (size_t i = 0, n = list.size(); i < n; ++i) {
        Item& e = list[i];
        auto it = std::lower_bound(leaving.begin(), leaving.end(), std::make_pair(e->Id(), 0),
                                   [](const auto& a, const auto& b) { return a.first < b.first; });
        if (it != leaving.end() && it->first == e->Id() && it->second > 0) {
          --it->second;
          continue;
        }
        if (keep != i) list[keep] = std::move(e);
        ++keep;
      }
      list.resize(keep);
    }
  }
  std::vector<py::object> out;
  for (const Item& e : aged) out.push_back(e->item());
  return out;
}

void _LcMonGC::CleanUpItems(py::handle items_) {
  std::vector<py::object> items;
  for (py::handle obj : items_) items.push_back(py::reinterpret_borrow<py::object>(obj));
  for (py::object& obj : TakeAgedItems(items)) hopkit::CleanUp(obj);
}

void _LcMonGC::CleanUp() {
  std::optional<std::vector<Item>> old;
  {
    std::lock_guard<std::mutex> g(m_);
    old.swap(ai_);
  }
}

std::optional<std::vector<_LcMonGC::Item>> _LcMonGC::_items() const {
  std::lock_guard<std::mutex> g(m_);
  return ai_;
}

}  // namespace qyr
