/*
 * Checks how a choice string becomes a port device: by whole name, by name plus argument, and by
 * the KPX_PORT_DEVICE variable. The registered factories build a stub that carries its backend
 * label and argument, so a test reads from the opened device which factory ran. Unknown choices
 * must raise BackendError, and two tests compare its full text.
 */
#include "kpx/hw/port_device_registry.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "kpx/hw/port_map.h"

namespace kpx::hw {
namespace {

// A device that only remembers which backend built it and from what.
class NamedDevice : public PortDevice {
 public:
  // Stores the argument as a string of its own, because the view may refer to text that is gone
  // when a test reads the member.
  NamedDevice(std::string backend, std::string_view argument) : backend(std::move(backend)), argument(argument) {}
  uint32_t Open(std::string_view) override { return kErrorFileNotFound; }
  void Close() override {}
  uint32_t WriteByte(uint32_t, uint8_t) override { return kErrorInvalidHandle; }
  uint32_t ReadByte(uint32_t, uint8_t&) override { return kErrorInvalidHandle; }
  uint32_t WriteWord(uint32_t, uint16_t) override { return kErrorInvalidHandle; }
  uint32_t ReadWord(uint32_t, uint16_t&) override { return kErrorInvalidHandle; }
  uint32_t GalvoMove(uint16_t, uint16_t) override { return kErrorInvalidHandle; }
  uint32_t ReadPhotodetector(uint16_t&) override { return kErrorInvalidHandle; }
  uint32_t MoveAndRead(uint16_t, uint16_t, uint16_t&) override { return kErrorInvalidHandle; }

  std::string backend;
  std::string argument;
};

PortDeviceFactory Named(std::string backend) {
  // The label is captured by value, so the factory stays usable after Named has returned and
  // builds a new device on each call.
  return [backend](std::string_view argument) { return std::make_unique<NamedDevice>(backend, argument); };
}

// Throws std::bad_cast if the device is of another type. The reference lives no longer than the
// device: with a temporary from Open it is good only within the same full expression.
NamedDevice& As(const std::unique_ptr<PortDevice>& device) { return dynamic_cast<NamedDevice&>(*device); }

struct ChoiceCase {
  const char* choice;
  const char* backend;  // nullptr: unknown
  const char* argument;
};

class RegistryChoiceTest : public ::testing::TestWithParam<ChoiceCase> {};

TEST_P(RegistryChoiceTest, PicksTheBackendByWholeNameOrPrefix) {
  PortDeviceRegistry registry;
  registry.Register("sim", Named("sim"));
  // The part after the colon stands for an argument; it is not matched literally, but the error
  // text lists it as registered.
  registry.Register("sim-socket:PATH", Named("socket"));
  registry.Register("board:BASE", Named("board"));
  const ChoiceCase& c = GetParam();
  if (c.backend == nullptr) {
    // Caught by hand rather than with EXPECT_THROW because the message itself is compared. The
    // known backends appear in registration order.
    try {
      registry.Open(c.choice);
      FAIL() << c.choice << " opened";
    } catch (const BackendError& e) {
      EXPECT_EQ(std::string(e.what()), "KPX_PORT_DEVICE: unknown backend '" + std::string(c.choice) +
                                           "' (known: sim, sim-socket:PATH, board:BASE)");
    }
    return;
  }
  const auto device = registry.Open(c.choice);
  EXPECT_EQ(As(device).backend, c.backend);
  EXPECT_EQ(As(device).argument, c.argument);
}

// Only the first colon splits, so "sim-socket:a:b" yields "a:b". An argument backend needs a
// non-empty argument, "simulated" does not match "sim", and case counts.
INSTANTIATE_TEST_SUITE_P(Choices, RegistryChoiceTest,
                         ::testing::Values(ChoiceCase{"sim", "sim", ""},
                                           ChoiceCase{"sim-socket:/tmp/head.sock", "socket", "/tmp/head.sock"},
                                           ChoiceCase{"sim-socket:a:b", "socket", "a:b"},
                                           ChoiceCase{"board:0x378", "board", "0x378"},
                                           ChoiceCase{"sim-socket:", nullptr, nullptr},
                                           ChoiceCase{"sim-socket", nullptr, nullptr},
                                           ChoiceCase{"simulated", nullptr, nullptr},
                                           ChoiceCase{"SIM", nullptr, nullptr},
                                           ChoiceCase{"", nullptr, nullptr}));

TEST(PortDeviceRegistryTest, WithoutBackendsTheErrorSaysSo) {
  PortDeviceRegistry registry;
  try {
    registry.Open("sim");
    FAIL() << "opened";
  } catch (const BackendError& e) {
    EXPECT_STREQ(e.what(), "KPX_PORT_DEVICE: unknown backend 'sim' (known: none registered)");
  }
}

TEST(PortDeviceRegistryTest, RegisteringANameAgainReplacesItsFactoryInPlace) {
  PortDeviceRegistry registry;
  registry.Register("sim", Named("first"));
  registry.Register("sim-socket:PATH", Named("socket"));
  registry.Register("sim", Named("second"));
  // The replaced name keeps its first place in the list instead of moving behind
  // "sim-socket:PATH".
  EXPECT_EQ(registry.Names(), (std::vector<std::string>{"sim", "sim-socket:PATH"}));
  EXPECT_EQ(As(registry.Open("sim")).backend, "second");
}

TEST(PortDeviceRegistryTest, TheEnvironmentChoosesAndSimIsTheDefault) {
  RegisterPortDevice("sim", Named("sim"));
  // A second backend is needed to tell a choice made by the variable from the default.
  RegisterPortDevice("other", Named("other"));
  ::unsetenv("KPX_PORT_DEVICE");
  EXPECT_EQ(As(OpenPortDevice()).backend, "sim");
  ::setenv("KPX_PORT_DEVICE", "", 1);
  // A variable that is set but empty counts as no choice.
  EXPECT_EQ(As(OpenPortDevice()).backend, "sim");
  ::setenv("KPX_PORT_DEVICE", "other", 1);
  EXPECT_EQ(As(OpenPortDevice()).backend, "other");
  ::setenv("KPX_PORT_DEVICE", "lpt1", 1);
  // An unknown name raises an error; it does not fall back to "sim".
  EXPECT_THROW(OpenPortDevice(), BackendError);
  ::unsetenv("KPX_PORT_DEVICE");
}

}  // namespace
}  // namespace kpx::hw
