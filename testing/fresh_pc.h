// A fresh emulated PC for one test: its own folder, removed afterwards.
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "child.h"

namespace pelmora::testing {

class FreshPc : public ::testing::Test {
public:
    // pelmora-pc run to its end on the PC this process points at; input is
    // its standard input.
    static pelmora::testing::Run pc(const std::vector<std::string>& args, const std::string& input = "");

protected:
    void SetUp() override;
    void TearDown() override;
    const std::string& pc_dir() const { return dir_; }

private:
    std::string dir_;
};

// Makes a fresh PC folder and points this process at it.
std::string make_fresh_pc();
void remove_pc(const std::string& dir);

}  // namespace pelmora::testing
