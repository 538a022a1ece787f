#pragma once
#include <string>
#include <string_view>

namespace base {

// Code points of a text, an invalid UTF-8 byte read as U+FFFD. The end of the text and a NUL both
// read as 0, and nothing after a NUL is ever read. Unread pushes back the one character read last.
class CharReader {
 public:
  explicit CharReader(std::string_view text);
  char32_t Read();
  void Unread();

 private:
  std::string text_;
  size_t pos_ = 0;
  size_t last_ = 0;  // where the character read last began
};

}  // namespace base
