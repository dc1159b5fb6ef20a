#pragma once
#include <cstddef>
#include <optional>
#include <string>

namespace lumitune::localservice {

// What the service takes from a song's ID3v2 tag (versions 2.2 to 2.4). Texts are UTF-8.
struct Id3Info {
  std::string title, artist;
  std::string picture, pictureMime;  // the front cover, or the first picture when there is none
};

// Size of the ID3v2 tag at the start of the bytes (header and footer included), 0 when there is none.
// Needs the first 10 bytes.
std::size_t Id3v2TagSize(const std::string& head);

// Reads a whole tag as returned by Id3v2TagSize; nullopt when it is not one. Never reads past the bytes.
std::optional<Id3Info> ReadId3v2(const std::string& tag, bool wantPicture);

// Title and artist of an ID3v1 tag, given a file's last 128 bytes; nullopt when they are not one. Fields
// that are valid UTF-8 are kept as they are, others read as Latin-1.
std::optional<Id3Info> ReadId3v1(const std::string& last128);

}  // namespace lumitune::localservice
