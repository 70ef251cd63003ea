// A fresh emulated PC for one test: its own folder, removed afterwards.
#pragma once

#include <gtest/gtest.h>

#include <string>

#include "child.h"
#include "simulated_hardware.h"

namespace pelmora::testing {

class FreshPc : public ::testing::Test {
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

// The simulated hardware of the PC this process points at, the PC's folder
// and store laid out first as any program of the PC lays them out.
SimulatedHardware pc_hardware();

}  // namespace pelmora::testing
