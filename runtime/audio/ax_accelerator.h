// The voices' sample reader, standing in for the DSP's sample accelerator:
// fetches a voice's sample data from ARAM, decodes it (4-bit ADPCM, or 8- and
// 16-bit PCM through a gain and a second-order predictor), advances the
// sample address, loops or stops at the end of the data, and writes its state
// back into the voice record after every sample, so a reader may live for
// one sub-frame only.
//
// Addresses count samples of the data's size (nibbles, bytes or 16-bit
// words). ADPCM data comes in frames of 16 nibbles whose first byte is the
// frame's predictor-and-scale byte.
//
// Format word: bits 0-1 sample size (0 4-bit, 1 8-bit, 2 16-bit, 3 none);
// bits 2-3 decoding (0 ADPCM, else PCM; 1 also holds the address still);
// bits 4-5 PCM shift (1 means 0, 2 means 16, else 11).
#pragma once

#include <algorithm>
#include <cstdint>

#include "runtime/audio/aram.h"
#include "runtime/audio/ax_voice.h"

namespace AxDspHle {

template <typename Record>
class AcceleratorT {
 public:
  AcceleratorT() = default;
  explicit AcceleratorT(Record* record) { Bind(record); }

  // Takes the addresses, format, gain, history and predictor from the record
  // and starts not stopped. A null record makes every read 0.
  void Bind(Record* record) {
    record_ = record;
    stopped_ = false;
    if (record == nullptr) return;
    loopAddress_ = ((record->At(Record::kLoopHigh) & 0x3FFFu) << 16) | record->At(Record::kLoopLow);
    endAddress_ = ((record->At(Record::kEndHigh) & 0x3FFFu) << 16) | record->At(Record::kEndLow);
    currentAddress_ = ((record->At(Record::kCurrentHigh) & 0xBFFFu) << 16) | record->At(Record::kCurrentLow);
    format_ = record->At(Record::kSampleFormat);
    gain_ = record->Signed(Record::kGain);
    history1_ = record->Signed(Record::kHistory1);
    history2_ = record->Signed(Record::kHistory2);
    predictorScale_ = record->At(Record::kPredictorScale) & 0x7F;
  }

  // The next sample (the caller keeps its low 16 bits); 0 once a one-shot
  // sample has ended.
  int ReadSample() {
    if (record_ == nullptr || stopped_) return 0;
    const uint32_t raw = CurrentRawSample();
    const uint32_t decoding = (format_ >> 2) & 3;
    const int pairIndex = (predictorScale_ >> 4) & 7;
    const int c0 = record_->Signed(Record::kCoefficients + 4 * pairIndex);
    const int c1 = record_->Signed(Record::kCoefficients + 4 * pairIndex + 2);
    int result;
    uint32_t endOffset = 1;
    if (decoding != 0) {
      const uint32_t shiftBits = (format_ >> 4) & 3;
      const int shift = shiftBits == 1 ? 0 : shiftBits == 2 ? 16 : 11;
      const int64_t x = static_cast<int16_t>(raw);
      // Three terms of up to 2^30 each: summed in 64 bits, low 32 bits kept.
      const int64_t sum =
          ((x * gain_) >> shift) + ((int64_t{c0} * history1_) >> shift) + ((int64_t{c1} * history2_) >> shift);
      result = static_cast<int>(static_cast<uint32_t>(sum));
      history2_ = history1_;
      history1_ = static_cast<int16_t>(result);
      if (decoding != 1) ++currentAddress_;
    } else {
      const int nibble = static_cast<int>(raw & 15) - ((raw & 8) != 0 ? 16 : 0);
      const int64_t prediction = (int64_t{c0} * history1_ + int64_t{c1} * history2_ + 1024) >> 11;
      const int64_t value = int64_t{nibble} * (int64_t{1} << (predictorScale_ & 15)) + prediction;
      result = static_cast<int>(std::clamp<int64_t>(value, -32767, 32767));
      history2_ = history1_;
      history1_ = static_cast<int16_t>(result);
      const uint32_t old = currentAddress_;
      const uint32_t next = old + 1;
      if ((endAddress_ & 15) == 0 && next == endAddress_) {
        currentAddress_ = loopAddress_ + 1;
      } else if ((endAddress_ & 15) == 1 && old == endAddress_ - 2) {
        currentAddress_ = loopAddress_;
      } else if ((next & 15) == 0) {
        predictorScale_ = ReadAram8(next >> 1) & 0x7F;
        currentAddress_ = next + 2;
        endOffset = 3;
      } else {
        currentAddress_ = next;
      }
    }
    if (currentAddress_ == endAddress_ + endOffset) {
      currentAddress_ = loopAddress_;
      stopped_ = true;
      if (record_->At(Record::kLoopFlag) != 0) {
        predictorScale_ = record_->At(Record::kLoopPredictorScale) & 0x7F;
        stopped_ = false;
        if (record_->At(Record::kType) == 1) {
          ++record_->At(Record::kStreamLoopCount);
        } else {
          history1_ = record_->Signed(Record::kLoopHistory1);
          history2_ = record_->Signed(Record::kLoopHistory2);
        }
      } else {
        record_->At(Record::kState) = 0;
      }
    }
    const uint32_t stored = currentAddress_ & 0xBFFFFFFFu;
    record_->At(Record::kCurrentHigh) = static_cast<uint16_t>(stored >> 16);
    record_->At(Record::kCurrentLow) = static_cast<uint16_t>(stored);
    record_->At(Record::kHistory1) = static_cast<uint16_t>(history1_);
    record_->At(Record::kHistory2) = static_cast<uint16_t>(history2_);
    record_->At(Record::kPredictorScale) = predictorScale_;
    return result;
  }

  // The raw value at the current address: a nibble, a byte, a 16-bit word,
  // or 0 for the size without data.
  uint32_t CurrentRawSample() const {
    switch (format_ & 3) {
      case 0: {
        const uint8_t byte = ReadAram8(currentAddress_ >> 1);
        return (currentAddress_ & 1) == 0 ? byte >> 4 : byte & 15u;
      }
      case 1:
        return ReadAram8(currentAddress_);
      case 2: {
        const uint32_t byteAddress = (2 * currentAddress_) & 0xFFFFFEu;
        return (uint32_t{ReadAram8(byteAddress)} << 8) | ReadAram8(byteAddress + 1);
      }
      default:
        return 0;
    }
  }

  static uint8_t ReadAram8(uint32_t byteAddress) { return ReadAramByte(byteAddress & 0xFFFFFFu); }

  uint32_t CurrentAddress() const { return currentAddress_; }
  bool Stopped() const { return stopped_; }

 private:
  Record* record_ = nullptr;
  uint32_t loopAddress_ = 0;
  uint32_t endAddress_ = 0;  // the last sample, inclusive
  uint32_t currentAddress_ = 0;
  uint16_t format_ = 0;
  int16_t gain_ = 0;
  int16_t history1_ = 0;
  int16_t history2_ = 0;
  uint16_t predictorScale_ = 0;
  bool stopped_ = false;
};

extern template class AcceleratorT<AXPBGc>;

}  // namespace AxDspHle
