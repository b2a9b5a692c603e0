// Our own formatter with wsprintfA's behaviour for the few conversions the program uses.
#include "platform/format.h"

namespace {

class Output {
 public:
  explicit Output(char* out) : out_(out) {}
  void Put(char c) {
    if (count_ < kFormatLimit - 1) {
      out_[count_++] = c;
    }
  }
  void Put(const char* text) {
    for (; *text != 0; ++text) {
      Put(*text);
    }
  }
  void PutNumber(std::uint32_t value, unsigned base) {
    char digits[16];
    int length = 0;
    do {
      digits[length++] = "0123456789abcdef"[value % base];
      value /= base;
    } while (value != 0);
    while (length > 0) {
      Put(digits[--length]);
    }
  }
  std::size_t Finish() {
    out_[count_] = 0;
    return count_;
  }

 private:
  char* out_;
  std::size_t count_ = 0;
};

}  // namespace

std::size_t FormatText(char* out, const char* format, const FormatArgument* arguments,
                       std::size_t argumentCount) noexcept {
  Output output(out);
  std::size_t next = 0;
  for (const char* at = format; *at != 0; ++at) {
    if (*at != '%' || at[1] == 0) {
      output.Put(*at);
      continue;
    }
    char conversion = *++at;
    if (conversion == '%') {
      output.Put('%');
      continue;
    }
    const FormatArgument* argument = next < argumentCount ? &arguments[next++] : nullptr;
    bool isText = argument != nullptr && argument->kind == FormatArgument::Kind::Text;
    std::uint32_t number = argument != nullptr && !isText ? argument->number : 0;
    switch (conversion) {
      case 's':
        output.Put(isText && argument->text != nullptr ? argument->text : "");
        break;
      case 'd':
        if (static_cast<std::int32_t>(number) < 0) {
          output.Put('-');
          number = 0u - number;
        }
        output.PutNumber(number, 10);
        break;
      case 'u':
        output.PutNumber(number, 10);
        break;
      case 'x':
        output.PutNumber(number, 16);
        break;
      default:  // an unknown conversion is written as it stands
        output.Put('%');
        output.Put(conversion);
        if (argument != nullptr) {
          --next;  // the argument stays for the next conversion
        }
        break;
    }
  }
  return output.Finish();
}
