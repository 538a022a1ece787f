/*
 * Decodes a text one code point at a time; Read saves last_ even at the end, so Unread after a 0
 * stays there.
 */
#include "base/char_reader.h"

#include "base/text.h"

namespace base {

CharReader::CharReader(std::string_view text) : text_(text.substr(0, text.find('\0'))) {}

char32_t CharReader::Read() {
  last_ = pos_;
  if (pos_ >= text_.size()) return 0;
  return DecodeUtf8(text_, pos_);
}

void CharReader::Unread() { pos_ = last_; }

}  // namespace base
