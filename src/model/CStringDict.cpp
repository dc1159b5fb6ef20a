#include "model/CStringDict.h"

#include <algorithm>
#include <optional>

#include "base/FileUtil.h"
#include "base/Log.h"
#include "model/ConfigValueCodec.h"

namespace lumitune {

CStringDict::CStringDict() = default;

bool CStringDict::LoadFromFile(const std::string& path) {
  if (std::optional<std::string> bytes = ReadFileBytes(path, kReadLimit)) LoadFromBuf(*bytes);
  return true;
}

void CStringDict::LoadFromBuf(std::string_view bytes) {
  Clear();
  const size_t n = std::min(bytes.size(), kReadLimit);
  size_t lineStart = 0;
  size_t lastEquals = 0;
  // Only CR ends an entry and the last "=" of a line splits it; LF just moves the line start.
  for (size_t i = 0; i < n; ++i) {
    const char c = bytes[i];
    size_t entryEnd;
    if (c == '=') {
      lastEquals = i;
      continue;
    } else if (c == '\n') {
      lineStart = i + 1;
      continue;
    } else if (c == '\r') {
      entryEnd = i;
    } else if (i == n - 1) {
      entryEnd = n;
    } else {
      continue;
    }
    if (lastEquals <= lineStart) return;  // no name and "=" on this line: the rest is not read
    std::string name = DecodeConfigText(bytes.substr(lineStart, lastEquals - lineStart));
    // Older versions kept a password here in the clear; it is dropped, so the next save removes it.
    if (name != kDroppedName)
      m_Arr.emplace_back(std::move(name), DecodeConfigText(bytes.substr(lastEquals + 1, entryEnd - lastEquals - 1)));
    lineStart = i + 1;
  }
}

std::string CStringDict::FileText() const {
  std::string text;
  text.reserve(kReadLimit);
  for (const CDictItem& item : m_Arr) {
    text += EncodeConfigText(item.name);
    text += '=';
    text += EncodeConfigText(item.value);
    text += "\r\n";
  }
  return text;
}

bool CStringDict::SaveToFile(const std::string& path) const {
  std::string error;
  // The file names the user: readable by its owner only.
  if (WriteFileAtomically(path, FileText(), &error, kFileMode)) return true;
  Log("settings not saved to " + path + ": " + error);
  return false;
}

int32_t CStringDict::Count() const { return static_cast<int32_t>(m_Arr.size()); }

int32_t CStringDict::Find(std::string_view name) const {
  for (size_t i = 0; i < m_Arr.size(); ++i)
    if (m_Arr[i].name == name) return static_cast<int32_t>(i);
  return -1;
}

void CStringDict::Set(std::string_view name, std::string_view value) {
  int32_t index = Find(name);
  if (index >= 0)
    m_Arr[static_cast<size_t>(index)].value = std::string(value);
  else
    m_Arr.emplace_back(std::string(name), std::string(value));
}

bool CStringDict::Get(std::string_view name, std::string& out) const {
  int32_t index = Find(name);
  if (index < 0) return false;
  out = m_Arr[static_cast<size_t>(index)].value;
  return true;
}

bool CStringDict::Del(std::string_view name) {
  int32_t index = Find(name);
  if (index < 0) return false;
  m_Arr.erase(m_Arr.begin() + index);
  return true;
}

void CStringDict::Clear() { m_Arr.clear(); }

}  // namespace lumitune
