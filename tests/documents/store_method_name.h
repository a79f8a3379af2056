#pragma once

#include <gtest/gtest.h>

#include <string>

#include "documents/store_document.h"

namespace krt::documents {

// Names the instances of tests that run once per way of storing.
inline std::string store_method_name(const ::testing::TestParamInfo<StoreMethod>& method) {
  return method.param == StoreMethod::kAutomatic ? "UnnamedFile" : "NamedTemporary";
}

}  // namespace krt::documents
