/*
 * Makes and checks the encrypted form of a user name. Encoding pads, encrypts and then writes
 * Base64; checking undoes the Base64 and the cipher and compares the result with the padded name.
 * Both directions share PadToBlocks and SetKey, so a change to either affects both.
 */
#include "tools/service/UserNameCode.h"

#include <nettle/base64.h>
#include <nettle/des.h>
#include <nettle/memops.h>

#include <vector>

namespace lumitune::localservice {
namespace {

// Rounds the length up to a multiple of 8: 5 becomes 8, 8 stays 8, 9 becomes 16.
std::string PadToBlocks(const std::string& name) {
  std::string padded = name;
  padded.resize((name.size() + 7) / 8 * 8, ' ');
  return padded;
}

bool SetKey(des_ctx* ctx, const std::string& key) {
  // DES uses the first 8 bytes; the rest of a longer key has no effect.
  if (key.size() < DES_KEY_SIZE) return false;
  // des_set_key only reports weak keys; parity is ignored and the schedule is usable either way.
  des_set_key(ctx, reinterpret_cast<const std::uint8_t*>(key.data()));
  return true;
}

}  // namespace

std::string EncodeUserName(const std::string& userName, const std::string& key) {
  des_ctx ctx;
  if (userName.empty() || !SetKey(&ctx, key)) return {};
  std::string plain = PadToBlocks(userName);
  std::vector<std::uint8_t> cipher(plain.size());
  des_encrypt(&ctx, plain.size(), cipher.data(), reinterpret_cast<const std::uint8_t*>(plain.data()));
  std::string out(BASE64_ENCODE_RAW_LENGTH(cipher.size()), '\0');
  base64_encode_raw(out.data(), cipher.size(), cipher.data());
  return out;
}

bool EncodedUserNameMatches(const std::string& d, const std::string& userName, const std::string& key) {
  des_ctx ctx;
  if (d.empty() || userName.empty() || !SetKey(&ctx, key)) return false;
  // A "+" that arrived unescaped has been read as a space by the query parser.
  std::string text = d;
  for (char& c : text)
    if (c == ' ') c = '+';
  base64_decode_ctx b64;
  base64_decode_init(&b64);
  // Room for the largest possible result; length then comes back as the count really decoded.
  std::vector<std::uint8_t> cipher(BASE64_DECODE_LENGTH(text.size()));
  std::size_t length = cipher.size();
  if (!base64_decode_update(&b64, &length, cipher.data(), text.size(), text.data()) ||
      !base64_decode_final(&b64)) {
    return false;
  }
  std::string expected = PadToBlocks(userName);
  // The comparison below reads length bytes from both buffers, so the sizes must agree first.
  if (length != expected.size() || length % 8 != 0) return false;
  std::vector<std::uint8_t> plain(length);
  des_decrypt(&ctx, length, plain.data(), cipher.data());
  return memeql_sec(plain.data(), expected.data(), length) != 0;
}

}  // namespace lumitune::localservice
