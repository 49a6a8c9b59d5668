// The exchange with the embedded controller in the head: command codes and
// data words over the byte ports with a strobe / acknowledge handshake, the
// start-up probe, the display-list transfer, the closing exchange, the version
// query and the layer handshake.
//
// Results are plain codes (0 done, 2 time-out, 4 wrong status); the outcome
// of a command exchange is the exchange status (0 done, 1 no acknowledge,
// 2 acknowledge not withdrawn). Every pause goes through platform::SleepMs.
//
// Threads: every exchange holds the head (a Ports::Session) from its first
// write to its last, pauses included: the strobe, the wait for the
// acknowledge and its withdrawal, the whole display-list transfer, the
// closing exchange, the version query, the layer handshake, each start-up
// probe. WriteEcData writes both bytes under one hold. A caller whose
// sequence spans several calls holds a Session around them, for instance a
// data word and the command that takes it:
//
//   { Head::Session hold(head); ec.WriteEcData(ratio); ec.SendEcCommand(kEcZoom); }
//
// and BeginDisplayListDownload with its DownloadDisplayList. ExchangeStatus,
// LastDisplayListResult and Version report the last exchange of any thread;
// read them under the Session that ran the exchange when others exchange too.
#pragma once

#include <atomic>
#include <cstdint>
#include <span>

#include "kpx/hw/ports.h"

namespace kpx::hw {

// Aligned as the two bytes it is, so that its atomic is a plain lock-free
// store for every compiler (clang calls libatomic for a byte-aligned one).
struct alignas(uint16_t) EcVersion {
  uint8_t major = 255;
  uint8_t minor = 255;
};

class Controller {
 public:
  explicit Controller(Ports& ports) : ports_(ports) {}

  // Emulation mode (settings): the slow waits and the start-up probe return at once.
  void SetEmulation(bool on) { emulation_ = on; }
  bool Emulation() const { return emulation_; }

  void WriteEcCommand(uint8_t code);
  void WriteCommandPort(uint8_t value);
  uint8_t ReadEcStatus();
  void WriteEcData(uint16_t word);
  void ResetEcPorts();
  int WaitEcAck(int level);
  int WaitEcAckQuick(int level);
  int WaitEcAckSlow(int level);

  int SendEcCommand(uint8_t code);  // always 0; see ExchangeStatus()
  int ProbeEc();
  int CheckEcResponding();
  int AcknowledgeEcPowerUp();
  int BeginDisplayListDownload();
  int DownloadDisplayList(std::span<const uint16_t> words);
  void EndEcSession();
  EcVersion ReadEcVersion();
  int LayerHandshake();
  bool ReadLayerReply();

  int ExchangeStatus() const { return exchangeStatus_; }
  int LastDisplayListResult() const { return displayListResult_; }
  EcVersion Version() const { return version_; }

 private:
  void Strobe(bool on);
  int WaitAck(int level, int reads, bool pause, bool reset);
  bool Handshake(bool on);  // strobe then wait; false on time-out

  Ports& ports_;
  std::atomic<bool> emulation_{false};
  std::atomic<int> exchangeStatus_{0};
  std::atomic<int> displayListResult_{0};
  std::atomic<EcVersion> version_{EcVersion{}};
};

}  // namespace kpx::hw
