#pragma once
// One level of failure out of two: a blocking job that returns an expected of its own comes back
// as expected<expected<T, E>, E> (the job threw, or the job failed); most callers only care
// whether there is a value.
#include <expected>
#include <utility>

namespace qor::support {

template <class T, class E>
std::expected<T, E> flatten(std::expected<std::expected<T, E>, E>&& nested) {
  if (!nested) return std::unexpected(std::move(nested.error()));
  return std::move(*nested);
}

}  // namespace qor::support
