#pragma once
#include <cstdint>

namespace lumitune {

// What the channel chooser reports to the player; the player is its only listener.
class ChannellistsViewControllerDelegate {
 public:
  virtual void ChannellistViewControllerDidSelectChannellist(std::int32_t index) = 0;
  virtual void ChannellistViewControllerDidCancel() = 0;

 protected:
  ~ChannellistsViewControllerDelegate() = default;
};

}  // namespace lumitune
