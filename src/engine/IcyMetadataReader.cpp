/*
 * Splits a stream into audio and metadata with a three-phase state machine that keeps its place
 * between Feed calls. Audio is passed on without copying, while a metadata block is gathered in
 * block_ because it may arrive in several pieces.
 */
#include "engine/IcyMetadataReader.h"

#include <algorithm>

#include "engine/IcyMetadata.h"

namespace lumitune {

// metaInt_ is declared before audioLeft_, so it is already set, with 0 raised to 1, when
// audioLeft_ copies it.
IcyMetadataReader::IcyMetadataReader(std::uint32_t metaInt) : metaInt_(metaInt > 0 ? metaInt : 1), audioLeft_(metaInt_) {
  block_.reserve(kIcyMaxBlockBytes);
}

bool IcyMetadataReader::Feed(std::string_view bytes, const std::function<bool(std::string_view)>& audio,
                             const std::function<void(std::string_view)>& block) {
  while (!bytes.empty()) {
    switch (phase_) {
      case Phase::Audio: {
        const std::size_t n = std::min<std::size_t>(audioLeft_, bytes.size());
        const std::string_view piece = bytes.substr(0, n);
        bytes.remove_prefix(n);
        audioLeft_ -= static_cast<std::uint32_t>(n);
        if (audioLeft_ == 0) phase_ = Phase::Length;
        if (!audio(piece)) return false;
        break;
      }
      case Phase::Length: {
        // The unsigned cast keeps length bytes from 0x80 up positive: 0xFF gives 4080 bytes.
        blockLeft_ = static_cast<std::size_t>(static_cast<unsigned char>(bytes.front())) * 16;
        bytes.remove_prefix(1);
        block_.clear();
        if (blockLeft_ == 0) {
          phase_ = Phase::Audio;
          audioLeft_ = metaInt_;
        } else {
          phase_ = Phase::Block;
        }
        break;
      }
      case Phase::Block: {
        const std::size_t n = std::min(blockLeft_, bytes.size());
        block_.append(bytes.data(), n);
        bytes.remove_prefix(n);
        blockLeft_ -= n;
        if (blockLeft_ == 0) {
          phase_ = Phase::Audio;
          audioLeft_ = metaInt_;
          block(block_);
        }
        break;
      }
    }
  }
  return true;
}

}  // namespace lumitune
