// Index sort and reorder, used by the weighted median.
#pragma once

#include <algorithm>
#include <cstdint>
#include <vector>

template <typename T>
struct index_cmp {
  const std::vector<T>& values;
  // Values must hold no NaN, which would break the strict weak ordering std::sort requires.
  bool operator()(std::uint64_t a, std::uint64_t b) const { return values[a] < values[b]; }
};

// Gathers by index: values {30, 10, 20} with idx {1, 2, 0} give {10, 20, 30}. out must be a
// different vector from values, which is still being read.
template <typename T>
void reorder(const std::vector<T>& values, const std::vector<std::uint64_t>& idx,
             std::vector<T>& out) {
  out.resize(values.size());
  for (size_t j = 0; j < idx.size(); ++j) out[j] = values[idx[j]];
}

template <typename T>
void sort(const std::vector<T>& values, std::vector<T>& sorted_out,
          std::vector<std::uint64_t>& idx_out) {
  idx_out.resize(values.size());
  for (size_t i = 0; i < idx_out.size(); ++i) idx_out[i] = i;
  // Only the indices move here; equal values may end up in either order.
  std::sort(idx_out.begin(), idx_out.end(), index_cmp<T>{values});
  reorder(values, idx_out, sorted_out);
}
