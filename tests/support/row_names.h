// Names for the rows of table tests: each row's `name` field with every character that a
// test name cannot hold turned into '_', so a failing row reads as what it tests.
#pragma once

#include <gtest/gtest.h>

#include <cctype>
#include <string>

struct RowName {
  template <typename Row>
  std::string operator()(const ::testing::TestParamInfo<Row>& info) const {
    std::string name = info.param.name;
    for (char& c : name)
      if (!std::isalnum(static_cast<unsigned char>(c))) c = '_';
    return name.empty() ? "row" + std::to_string(info.index) : name;
  }
};
