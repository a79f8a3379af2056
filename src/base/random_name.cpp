/*
 * Picks each character by a uniformly drawn index; the distribution includes both bounds, hence
 * the size minus one.
 */
#include "base/random_name.h"

#include <random>

namespace krt::base {

std::string random_name(std::size_t length) {
  static thread_local std::mt19937_64 generator{std::random_device{}()};
  std::uniform_int_distribution<std::size_t> pick(0, kRandomNameCharacters.size() - 1);
  std::string name(length, 'x');
  for (char& c : name) {
    c = kRandomNameCharacters[pick(generator)];
  }
  return name;
}

}  // namespace krt::base
