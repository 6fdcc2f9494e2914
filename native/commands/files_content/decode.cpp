// Text decoding: the WHATWG label table, single-byte tables built once from
// ICU's converters (with the few bytes where ICU and the standard differ set
// here), ICU streaming for the multi-byte encodings, x-user-defined and
// TCVN3 written by us, and the choice among them.
#include "commands/files_content/decode.h"
#include "base/ascii.h"

#include <unicode/ucnv.h>
#include <unicode/ucnv_cb.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <initializer_list>
#include <span>

#include "base/encoding.h"
#include "commands/common/unicode_text.h"

namespace zelk::files_content {

namespace {

// Goes through an unsigned type because plain char may be signed: 0xFE would otherwise shift and
// compare as a negative number.
std::uint8_t byte_at(std::string_view s, std::size_t i) { return static_cast<std::uint8_t>(s[i]); }

// --- the label table ------------------------------------------------------------

enum class Decoder : std::uint8_t { Utf8, Utf16Le, Utf16Be, Replacement, SingleByte, MultiByte, UserDefined };

// A byte whose character differs from what the ICU converter answers.
struct ByteFix {
  // Must be 0x80 or higher, since build_high_half subtracts 0x80 to get the index.
  std::uint8_t byte;
  char32_t c;
};

// One encoding of the table. `name` is what lookups answer and what a DecodeChoice carries,
// `labels` are the spellings accepted for it, and `decoder` selects the branch in decode_legacy.
// `icu` is null for the encodings decoded without a converter.
struct EncodingRow {
  std::string_view name;
  Decoder decoder;
  // The ICU converter; for a single-byte encoding the base of its table.
  const char* icu;
  std::initializer_list<ByteFix> fixes;
  std::initializer_list<std::string_view> labels;
};


// The table is static because others keep references into it: high_half recognises a row by its
// address, and encoding_for_label answers a view of its name. Labels have to be written in lower
// case, as only the label being looked up is lowered.
const std::span<const EncodingRow> encoding_table() {
  static const EncodingRow table[] = {
      {"UTF-8", Decoder::Utf8, nullptr, {},
       {"unicode-1-1-utf-8", "unicode11utf8", "unicode20utf8", "utf-8", "utf8", "x-unicode20utf8"}},
      {"IBM866", Decoder::SingleByte, "ibm-866_P100-1995", {}, {"866", "cp866", "csibm866", "ibm866"}},
      {"ISO-8859-2", Decoder::SingleByte, "ibm-912_P100-1995", {},
       {"csisolatin2", "iso-8859-2", "iso-ir-101", "iso8859-2", "iso88592", "iso_8859-2", "iso_8859-2:1987", "l2",
        "latin2"}},
      {"ISO-8859-3", Decoder::SingleByte, "ibm-913_P100-2000", {},
       {"csisolatin3", "iso-8859-3", "iso-ir-109", "iso8859-3", "iso88593", "iso_8859-3", "iso_8859-3:1988", "l3",
        "latin3"}},
      {"ISO-8859-4", Decoder::SingleByte, "ibm-914_P100-1995", {},
       {"csisolatin4", "iso-8859-4", "iso-ir-110", "iso8859-4", "iso88594", "iso_8859-4", "iso_8859-4:1988", "l4",
        "latin4"}},
      {"ISO-8859-5", Decoder::SingleByte, "ibm-915_P100-1995", {},
       {"csisolatincyrillic", "cyrillic", "iso-8859-5", "iso-ir-144", "iso8859-5", "iso88595", "iso_8859-5",
        "iso_8859-5:1988"}},
      {"ISO-8859-6", Decoder::SingleByte, "ibm-1089_P100-1995", {},
       {"arabic", "asmo-708", "csiso88596e", "csiso88596i", "csisolatinarabic", "ecma-114", "iso-8859-6",
        "iso-8859-6-e", "iso-8859-6-i", "iso-ir-127", "iso8859-6", "iso88596", "iso_8859-6", "iso_8859-6:1987"}},
      {"ISO-8859-7", Decoder::SingleByte, "ibm-9005_X110-2007", {},
       {"csisolatingreek", "ecma-118", "elot_928", "greek", "greek8", "iso-8859-7", "iso-ir-126", "iso8859-7",
        "iso88597", "iso_8859-7", "iso_8859-7:1987", "sun_eu_greek"}},
      {"ISO-8859-8", Decoder::SingleByte, "ibm-5012_P100-1999", {},
       {"csiso88598e", "csisolatinhebrew", "hebrew", "iso-8859-8", "iso-8859-8-e", "iso-ir-138", "iso8859-8",
        "iso88598", "iso_8859-8", "iso_8859-8:1988", "visual"}},
      {"ISO-8859-8-I", Decoder::SingleByte, "ibm-5012_P100-1999", {}, {"csiso88598i", "iso-8859-8-i", "logical"}},
      {"ISO-8859-10", Decoder::SingleByte, "iso-8859_10-1998", {},
       {"csisolatin6", "iso-8859-10", "iso-ir-157", "iso8859-10", "iso885910", "l6", "latin6"}},
      {"ISO-8859-13", Decoder::SingleByte, "ibm-921_P100-1995", {}, {"iso-8859-13", "iso8859-13", "iso885913"}},
      {"ISO-8859-14", Decoder::SingleByte, "iso-8859_14-1998", {}, {"iso-8859-14", "iso8859-14", "iso885914"}},
      {"ISO-8859-15", Decoder::SingleByte, "ibm-923_P100-1998", {},
       {"csisolatin9", "iso-8859-15", "iso8859-15", "iso885915", "iso_8859-15", "l9"}},
      // Missing from the distribution's ICU data: Latin-1 with the letters and
      // signs of Romanian and the other Latin alphabets in place.
      {"ISO-8859-16", Decoder::SingleByte, "ISO-8859-1",
       {
    {0xA1, 0x0104}, {0xA2, 0x0105}, {0xA3, 0x0141}, {0xA4, 0x20AC}, {0xA5, 0x201E}, {0xA6, 0x0160}, {0xA8, 0x0161},
    {0xAA, 0x0218}, {0xAC, 0x0179}, {0xAE, 0x017A}, {0xAF, 0x017B}, {0xB2, 0x010C}, {0xB3, 0x0142}, {0xB4, 0x017D},
    {0xB5, 0x201D}, {0xB8, 0x017E}, {0xB9, 0x010D}, {0xBA, 0x0219}, {0xBC, 0x0152}, {0xBD, 0x0153}, {0xBE, 0x0178},
    {0xBF, 0x017C}, {0xC3, 0x0102}, {0xC5, 0x0106}, {0xD0, 0x0110}, {0xD1, 0x0143}, {0xD5, 0x0150}, {0xD7, 0x015A},
    {0xD8, 0x0170}, {0xDD, 0x0118}, {0xDE, 0x021A}, {0xE3, 0x0103}, {0xE5, 0x0107}, {0xF0, 0x0111}, {0xF1, 0x0144},
    {0xF5, 0x0151}, {0xF7, 0x015B}, {0xF8, 0x0171}, {0xFD, 0x0119}, {0xFE, 0x021B},
       },
       {"iso-8859-16"}},
      {"KOI8-R", Decoder::SingleByte, "ibm-878_P100-1996", {}, {"cskoi8r", "koi", "koi8", "koi8-r", "koi8_r"}},
      // ICU's KOI8-U has box drawing where the standard has the Belarusian
      // short u.
      {"KOI8-U", Decoder::SingleByte, "ibm-1168_P100-2002", {{0xAE, 0x045E}, {0xBE, 0x040E}}, {"koi8-ru", "koi8-u"}},
      {"macintosh", Decoder::SingleByte, "macos-0_2-10.2", {}, {"csmacintosh", "mac", "macintosh", "x-mac-roman"}},
      // ICU fills the eight unassigned bytes with private-use characters.
      {"windows-874", Decoder::SingleByte, "windows-874-2000",
       {{0xDB, 0xFFFD}, {0xDC, 0xFFFD}, {0xDD, 0xFFFD}, {0xDE, 0xFFFD}, {0xFC, 0xFFFD}, {0xFD, 0xFFFD}, {0xFE, 0xFFFD},
        {0xFF, 0xFFFD}},
       {"dos-874", "iso-8859-11", "iso8859-11", "iso885911", "tis-620", "windows-874"}},
      {"windows-1250", Decoder::SingleByte, "ibm-5346_P100-1998", {}, {"cp1250", "windows-1250", "x-cp1250"}},
      {"windows-1251", Decoder::SingleByte, "ibm-5347_P100-1998", {}, {"cp1251", "windows-1251", "x-cp1251"}},
      {"windows-1252", Decoder::SingleByte, "ibm-5348_P100-1997", {},
       {"ansi_x3.4-1968", "ascii", "cp1252", "cp819", "csisolatin1", "ibm819", "iso-8859-1", "iso-ir-100",
        "iso8859-1", "iso88591", "iso_8859-1", "iso_8859-1:1987", "l1", "latin1", "us-ascii", "windows-1252",
        "x-cp1252"}},
      {"windows-1253", Decoder::SingleByte, "ibm-5349_P100-1998", {{0xAA, 0xFFFD}},
       {"cp1253", "windows-1253", "x-cp1253"}},
      {"windows-1254", Decoder::SingleByte, "ibm-5350_P100-1998", {},
       {"cp1254", "csisolatin5", "iso-8859-9", "iso-ir-148", "iso8859-9", "iso88599", "iso_8859-9", "iso_8859-9:1989",
        "l5", "latin5", "windows-1254", "x-cp1254"}},
      {"windows-1255", Decoder::SingleByte, "ibm-9447_P100-2002", {{0xCA, 0x05BA}},
       {"cp1255", "windows-1255", "x-cp1255"}},
      {"windows-1256", Decoder::SingleByte, "ibm-9448_X100-2005", {}, {"cp1256", "windows-1256", "x-cp1256"}},
      {"windows-1257", Decoder::SingleByte, "ibm-9449_P100-2002", {}, {"cp1257", "windows-1257", "x-cp1257"}},
      {"windows-1258", Decoder::SingleByte, "ibm-5354_P100-1998", {}, {"cp1258", "windows-1258", "x-cp1258"}},
      {"x-mac-cyrillic", Decoder::SingleByte, "macos-7_3-10.2", {}, {"x-mac-cyrillic", "x-mac-ukrainian"}},
      // The standard's GBK decoder is its gb18030 decoder.
      {"GBK", Decoder::MultiByte, "gb18030", {},
       {"chinese", "csgb2312", "csiso58gb231280", "gb2312", "gb_2312", "gb_2312-80", "gbk", "iso-ir-58", "x-gbk"}},
      {"gb18030", Decoder::MultiByte, "gb18030", {}, {"gb18030"}},
      {"Big5", Decoder::MultiByte, "ibm-1375_P100-2008", {},
       {"big5", "big5-hkscs", "cn-big5", "csbig5", "x-x-big5"}},
      {"EUC-JP", Decoder::MultiByte, "euc-jp-2007", {}, {"cseucpkdfmtjapanese", "euc-jp", "x-euc-jp"}},
      {"ISO-2022-JP", Decoder::MultiByte, "ISO_2022,locale=ja,version=0", {}, {"csiso2022jp", "iso-2022-jp"}},
      {"Shift_JIS", Decoder::MultiByte, "ibm-943_P15A-2003", {},
       {"csshiftjis", "ms932", "ms_kanji", "shift-jis", "shift_jis", "sjis", "windows-31j", "x-sjis"}},
      {"EUC-KR", Decoder::MultiByte, "windows-949-2000", {},
       {"cseuckr", "csksc56011987", "euc-kr", "iso-ir-149", "korean", "ks_c_5601-1987", "ks_c_5601-1989", "ksc5601",
        "ksc_5601", "windows-949"}},
      {"replacement", Decoder::Replacement, nullptr, {},
       {"csiso2022kr", "hz-gb-2312", "iso-2022-cn", "iso-2022-cn-ext", "iso-2022-kr", "replacement"}},
      {"UTF-16BE", Decoder::Utf16Be, nullptr, {}, {"unicodefffe", "utf-16be"}},
      {"UTF-16LE", Decoder::Utf16Le, nullptr, {},
       {"csunicode", "iso-10646-ucs-2", "ucs-2", "unicode", "unicodefeff", "utf-16", "utf-16le"}},
      {"x-user-defined", Decoder::UserDefined, nullptr, {}, {"x-user-defined"}},
  };
  return table;
}

// Compares with the row's name, not its labels, and case counts: "windows-1252" is found, "latin1"
// is not. Labels go through encoding_for_label first.
const EncodingRow* find_encoding(std::string_view name) {
  for (const EncodingRow& row : encoding_table())
    if (row.name == name) return &row;
  return nullptr;
}

bool ascii_white_space(char c) { return c == '\t' || c == '\n' || c == '\f' || c == '\r' || c == ' '; }

// Brings a label to the form the tables are written in: " UTF-8\n" becomes "utf-8". White space
// inside the label stays and makes it match nothing.
std::string trimmed_lower(std::string_view label) {
  while (!label.empty() && ascii_white_space(label.front())) label.remove_prefix(1);
  while (!label.empty() && ascii_white_space(label.back())) label.remove_suffix(1);
  return ascii_lower(label);
}

// --- UTF-8 ----------------------------------------------------------------------

struct Utf8Survey {
  std::size_t invalid = 0;           // malformed sequences before the end
  bool incomplete_at_end = false;    // the input stops inside a character
  std::size_t multibyte_leads = 0;   // V: lead bytes of well-formed characters
};

// Walks the text once, counting without decoding, so that the choice of encoding can weigh
// well-formed characters against errors. The bytes C3 A9 FF 61 give one multibyte lead and one
// invalid sequence; plain ASCII gives zero for both.
Utf8Survey survey_utf8(std::string_view s) {
  Utf8Survey out;
  for (std::size_t pos = 0; pos < s.size();) {
    const encoding::Utf8Step step = encoding::utf8_step(s, pos);
    if (step.kind == encoding::Utf8Step::Kind::Char) {
      if (step.len > 1) ++out.multibyte_leads;
    } else if (step.kind == encoding::Utf8Step::Kind::Invalid) {
      ++out.invalid;
    } else {
      out.incomplete_at_end = true;
    }
    pos += step.len;
  }
  return out;
}

// A character cut at the end of a text without other malformed sequences
// is the prefix read's cut and dropped; anywhere else it is one U+FFFD.
std::string decode_utf8(std::string_view s) {
  const Utf8Survey survey = survey_utf8(s);
  // One malformed sequence earlier in the text is enough to keep the tail's U+FFFD. "caf" followed
  // by a lone C3 has none, so it decodes to "caf".
  const bool cut_only = survey.invalid == 0 && survey.incomplete_at_end;
  return encoding::decode_utf8_lossy(s, cut_only ? encoding::CutTail::Drop : encoding::CutTail::Replace);
}

// --- UTF-16 ---------------------------------------------------------------------

std::string decode_utf16(std::string_view s, bool big_endian) {
  std::string out;
  out.reserve(s.size());
  // An odd last byte belongs to no unit and is dropped.
  const std::size_t units = s.size() / 2;
  auto unit = [&](std::size_t i) -> char16_t {
    const std::uint8_t a = byte_at(s, 2 * i), b = byte_at(s, 2 * i + 1);
    return static_cast<char16_t>(big_endian ? (a << 8) | b : (b << 8) | a);
  };
  for (std::size_t i = 0; i < units; ++i) {
    const char16_t u = unit(i);
    // The bound i + 1 < units keeps the look-ahead inside the text; a high surrogate in the last
    // unit falls through to U+FFFD.
    if (u >= 0xD800 && u <= 0xDBFF && i + 1 < units) {
      const char16_t v = unit(i + 1);
      if (v >= 0xDC00 && v <= 0xDFFF) {
        // D83D DE00 gives 0x10000 + (0x3D << 10) + 0x200 = 0x1F600. The extra ++i then steps over
        // the low half.
        utf8_append(out, 0x10000 + ((static_cast<char32_t>(u) - 0xD800) << 10) + (v - 0xDC00));
        ++i;
        continue;
      }
    }
    // A surrogate that reaches this line has no partner. After an unpaired high surrogate the next
    // unit is still read on its own, so D83D 0041 gives U+FFFD and "A".
    utf8_append(out, (u >= 0xD800 && u <= 0xDFFF) ? char32_t{0xFFFD} : char32_t{u});
  }
  return out;
}

// --- single-byte and multi-byte legacy encodings -----------------------------------

using HighHalf = std::array<char32_t, 128>;  // bytes 0x80-0xFF

// The characters of bytes 0x80-0xFF as the converter answers them, one
// byte at a time, then the row's fixes.
HighHalf build_high_half(const EncodingRow& row) {
  HighHalf half;
  // Starts with U+FFFD everywhere, so a byte the converter does not map to one character stays a
  // replacement. If the converter cannot be opened, the whole half stays that way apart from the
  // fixes.
  half.fill(0xFFFD);
  UErrorCode err = U_ZERO_ERROR;
  UConverter* conv = ucnv_open(row.icu, &err);
  if (U_SUCCESS(err)) {
    for (int b = 0x80; b <= 0xFF; ++b) {
      const char in = static_cast<char>(b);
      UChar out[4];
      err = U_ZERO_ERROR;
      // Clears what the previous byte may have left in the converter, so that each entry depends
      // on its own byte alone.
      ucnv_reset(conv);
      const int32_t n = ucnv_toUChars(conv, out, 4, &in, 1, &err);
      // An entry holds one code point, so only a single unit that is not a surrogate is stored.
      if (U_SUCCESS(err) && n == 1 && !(out[0] >= 0xD800 && out[0] <= 0xDFFF)) half[b - 0x80] = out[0];
    }
    ucnv_close(conv);
  }
  // Applied last so that they override ICU's answers: {0xAE, 0x045E} sets half[0x2E].
  for (const ByteFix& fix : row.fixes) half[fix.byte - 0x80] = fix.c;
  return half;
}

// Gives the finished table of a single-byte row. The row must be one from encoding_table() with
// Decoder::SingleByte: the search goes by address, and a row that is not in the list would index
// past the end of `halves`.
const HighHalf& high_half(const EncodingRow& row) {
  struct Built {
    // The two vectors run in parallel: halves[i] belongs to rows[i].
    std::vector<const EncodingRow*> rows;
    std::vector<HighHalf> halves;
  };
  // Never destroyed: extraction threads may still decode while the process
  // exits.
  static const Built& built = *[] {
    auto* b = new Built;
    for (const EncodingRow& r : encoding_table()) {
      if (r.decoder != Decoder::SingleByte) continue;
      b->rows.push_back(&r);
      b->halves.push_back(build_high_half(r));
    }
    return b;
  }();
  const auto it = std::find(built.rows.begin(), built.rows.end(), &row);
  return built.halves[static_cast<std::size_t>(it - built.rows.begin())];
}

// ASCII bytes are copied unchanged and the others looked up, so each input byte yields one
// character and no input can fail. The reserve is an estimate; the string grows if many characters
// need three bytes.
std::string decode_single_byte(const HighHalf& half, std::string_view s) {
  std::string out;
  out.reserve(s.size() + s.size() / 2);
  for (char ch : s) {
    const std::uint8_t b = static_cast<std::uint8_t>(ch);
    if (b < 0x80)
      out.push_back(ch);
    else
      utf8_append(out, half[b - 0x80]);
  }
  return out;
}

// Every malformed or unmapped sequence as one U+FFFD (ICU's own
// substitution is U+001A for a single byte of some converters).
void substitute_replacement(const void*, UConverterToUnicodeArgs* args, const char*, int32_t,
                            UConverterCallbackReason reason, UErrorCode* err) {
  // Reasons above UCNV_IRREGULAR are reset, close and clone notices, not bad input, and must write
  // nothing. For the remaining reasons the error has to be cleared before the write, or ICU would
  // stop the conversion at this sequence.
  if (reason > UCNV_IRREGULAR) return;
  static constexpr UChar kReplacement = 0xFFFD;
  *err = U_ZERO_ERROR;
  ucnv_cbToUWriteUChars(args, &kReplacement, 1, 0, err);
}

// Streams the text through an ICU converter in chunks of 4096 UTF-16 units and writes them out as
// UTF-8. The converter is opened and closed within the call, so calls share no conversion state.
std::string decode_multi_byte(const char* icu, std::string_view s) {
  UErrorCode err = U_ZERO_ERROR;
  UConverter* conv = ucnv_open(icu, &err);
  // Without a converter of that name the bytes are read as UTF-8, with malformed parts replaced,
  // so the caller still gets a text.
  if (U_FAILURE(err)) return decode_utf8(s);
  ucnv_setToUCallBack(conv, substitute_replacement, nullptr, nullptr, nullptr, &err);
  std::string out;
  out.reserve(s.size() + s.size() / 2);
  std::array<UChar, 4096> buf;
  const char* src = s.data();
  const char* const end = s.data() + s.size();
  char16_t high = 0;  // a high surrogate waiting for its pair across chunks
  auto emit = [&](const UChar* from, const UChar* to) {
    for (const UChar* p = from; p < to; ++p) {
      const char16_t u = *p;
      // The unit kept from before is settled first. If the present unit is a low surrogate, the
      // two become one character; otherwise the kept one becomes U+FFFD and the present unit is
      // then handled as usual.
      if (high != 0) {
        if (u >= 0xDC00 && u <= 0xDFFF) {
          utf8_append(out, 0x10000 + ((static_cast<char32_t>(high) - 0xD800) << 10) + (u - 0xDC00));
          high = 0;
          continue;
        }
        utf8_append(out, 0xFFFD);
        high = 0;
      }
      if (u >= 0xD800 && u <= 0xDBFF)
        high = u;
      else
        utf8_append(out, (u >= 0xDC00 && u <= 0xDFFF) ? char32_t{0xFFFD} : char32_t{u});
    }
  };
  for (;;) {
    UChar* target = buf.data();
    err = U_ZERO_ERROR;
    // Flush is true on each call because `end` is the real end of the input. A full buffer is
    // reported as an overflow: `src` has moved on by then, `target` starts again at the front, and
    // the loop carries on from there.
    ucnv_toUnicode(conv, &target, buf.data() + buf.size(), &src, end, nullptr, true, &err);
    emit(buf.data(), target);
    if (err == U_BUFFER_OVERFLOW_ERROR) continue;
    break;
  }
  // The text ended on a high surrogate that no further unit can complete.
  if (high != 0) utf8_append(out, 0xFFFD);
  ucnv_close(conv);
  return out;
}

// x-user-defined: ASCII, then bytes 0x80-0xFF as U+F780-U+F7FF.
std::string decode_user_defined(std::string_view s) {
  std::string out;
  // U+F780 to U+F7FF take three bytes each in UTF-8, so this is the largest size the result can
  // have.
  out.reserve(s.size() * 3);
  for (char ch : s) {
    const std::uint8_t b = static_cast<std::uint8_t>(ch);
    if (b < 0x80)
      out.push_back(ch);
    else
      utf8_append(out, 0xF780 + (b - 0x80));
  }
  return out;
}

// --- TCVN3 ----------------------------------------------------------------------

// Bytes 0xA1-0xFE; 0 where the byte keeps its Latin-1 character.
constexpr std::array<char32_t, 94> kTcvn3Letters = {
    0x0102, 0x00C2, 0x00CA, 0x00D4, 0x01A0, 0x01AF, 0x0110, 0x0103, 0x00E2, 0x00EA, 0x00F4, 0x01A1, 0x01B0, 0x0111,  // A1-AE
    0,      0,      0,      0,      0,      0,                                                                      // AF-B4
    0x00E0, 0x1EA3, 0x00E3, 0x00E1, 0x1EA1,                                                                         // B5-B9
    0,                                                                                                              // BA
    0x1EB1, 0x1EB3, 0x1EB5, 0x1EAF,                                                                                 // BB-BE
    0,      0,      0,      0,      0,      0,      0,                                                              // BF-C5
    0x1EB7, 0x1EA7, 0x1EA9, 0x1EAB, 0x1EA5, 0x1EAD, 0x00E8,                                                         // C6-CC
    0,                                                                                                              // CD
    0x1EBB, 0x1EBD, 0x00E9, 0x1EB9, 0x1EC1, 0x1EC3, 0x1EC5, 0x1EBF, 0x1EC7, 0x00EC, 0x1EC9,                         // CE-D8
    0,      0,      0,                                                                                              // D9-DB
    0x0129, 0x00ED, 0x1ECB, 0x00F2,                                                                                 // DC-DF
    0,                                                                                                              // E0
    0x1ECF, 0x00F5, 0x00F3, 0x1ECD, 0x1ED3, 0x1ED5, 0x1ED7, 0x1ED1, 0x1ED9, 0x1EDD, 0x1EDF, 0x1EE1, 0x1EDB, 0x1EE3,
    0x00F9,                                                                                                         // E1-EF
    0,                                                                                                              // F0
    0x1EE7, 0x0169, 0x00FA, 0x1EE5, 0x1EEB, 0x1EED, 0x1EEF, 0x1EE9, 0x1EF1, 0x1EF3, 0x1EF7, 0x1EF9, 0x00FD, 0x1EF5,  // F1-FE
};

// windows-1252's 0x80-0x9F, its five unassigned bytes as U+FFFD.
constexpr std::array<char32_t, 32> kCp1252C1 = {
    0x20AC, 0xFFFD, 0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021, 0x02C6, 0x2030, 0x0160,
    0x2039, 0x0152, 0xFFFD, 0x017D, 0xFFFD, 0xFFFD, 0x2018, 0x2019, 0x201C, 0x201D, 0x2022,
    0x2013, 0x2014, 0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0xFFFD, 0x017E, 0x0178,
};

// Answers 0 both outside the table and for the zero entries in it. B8 has index 0x17 and gives
// U+00E1, while AF gives 0 and so keeps its Latin-1 character in decode_tcvn3.
char32_t tcvn3_letter(std::uint8_t b) { return (b >= 0xA1 && b <= 0xFE) ? kTcvn3Letters[b - 0xA1] : 0; }

// Kept apart from encoding_table because TCVN3 has no ICU converter here and gets its own
// DecodeChoice kind. The spellings are in lower case to match trimmed_lower.
constexpr std::array<std::string_view, 8> kTcvn3Labels = {"vn3",   "abc",      "tcvn",      "tcvn3",
                                                          "tcvn-3", "tcvn5712", "tcvn-5712", "x-viet-tcvn5712"};

// --- the choice -----------------------------------------------------------------

bool label_byte(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '.' ||
         c == ':' || c == '_';
}

// `label_at` is the position just after the keyword. An unreadable label and an ignored one both
// give nullopt, which lets the search go on to the next declaration.
std::optional<DecodeChoice> declared_choice(std::string_view window, std::size_t label_at) {
  const auto label = parse_charset_label(window, label_at);
  if (!label) return std::nullopt;
  const DecodeChoice choice = charset_from_label(*label);
  if (choice.kind == DecodeChoice::Kind::Ignored) return std::nullopt;
  return choice;
}

// The charset an XML declaration or a meta tag names in the first 4096
// bytes, when it decides anything.
std::optional<DecodeChoice> declared_charset(std::string_view bytes) {
  // Works on a lowered copy, so that "<META CharSet=" is found too. Cutting at 4096 also keeps the
  // search short on large texts.
  std::string window(bytes.substr(0, 4096));
  for (char& c : window) c = ascii_lower(c);
  const std::string_view w = window;

  if (const std::size_t xml = w.find("<?xml"); xml != std::string_view::npos) {
    // A declaration that is not closed within the window is taken to reach its end.
    std::size_t close = w.find("?>", xml);
    if (close == std::string_view::npos) close = w.size();
    const std::size_t enc = w.find("encoding", xml);
    // 8 is the length of "encoding". The word has to end before "?>", or one in the document's
    // body would count as part of the declaration.
    if (enc != std::string_view::npos && enc + 8 <= close)
      if (auto choice = declared_choice(w, enc + 8)) return choice;
  }
  // `pos` never exceeds w.size(), so the subtraction cannot wrap. Fewer than five remaining bytes
  // cannot hold "<meta".
  for (std::size_t pos = 0; w.size() - pos >= 5;) {
    const std::size_t meta = w.find("<meta", pos);
    if (meta == std::string_view::npos) break;
    std::size_t tag_end = w.find('>', meta);
    if (tag_end == std::string_view::npos) tag_end = w.size();
    // Finds both forms of the tag, charset="…" and content="text/html; charset=…". The bound by
    // tag_end keeps a later tag's charset from being credited to this one.
    const std::size_t cs = w.find("charset", meta);
    if (cs != std::string_view::npos && cs + 7 <= tag_end)
      if (auto choice = declared_choice(w, cs + 7)) return choice;
    // Lies beyond the "<meta" just found, so the loop moves forward on each round.
    pos = tag_end;
  }
  return std::nullopt;
}

// The windows-1258 bytes of the five combining tone marks. That encoding writes a toned vowel as
// the vowel followed by its mark, which is the pattern vietnamese_guess counts.
bool is_1258_tone_mark(std::uint8_t b) { return b == 0xCC || b == 0xD2 || b == 0xDE || b == 0xEC || b == 0xF2; }

// The windows-1258 bytes of the Vietnamese vowels with a circumflex, breve or horn, in both cases.
// They may stand before a tone mark just as the ASCII vowels do.
bool is_1258_vowel(std::uint8_t b) {
  static constexpr std::uint8_t kVowels[] = {0xC2, 0xC3, 0xCA, 0xD4, 0xD5, 0xDD, 0xE2, 0xE3, 0xEA, 0xF4, 0xF5, 0xFD};
  return std::find(std::begin(kVowels), std::end(kVowels), b) != std::end(kVowels);
}

bool ascii_lower_letter(std::uint8_t b) { return b >= 'a' && b <= 'z'; }

// Scores windows-1258 tone marks after a vowel against TCVN3 letters next to
// lower-case letters over the first 256 KiB.
DecodeChoice vietnamese_guess(std::string_view bytes) {
  const std::string_view w = bytes.substr(0, 262144);
  std::uint64_t high = 0, s1258 = 0, stcvn = 0;
  for (std::size_t i = 0; i < w.size(); ++i) {
    const std::uint8_t b = byte_at(w, i);
    if (b < 0x80) continue;
    ++high;
    // At the start of the text a space stands in for the missing neighbour, so it counts neither
    // as a vowel nor as a letter.
    const std::uint8_t prev = i == 0 ? ' ' : byte_at(w, i - 1);
    const bool next_lower = i + 1 < w.size() && ascii_lower_letter(byte_at(w, i + 1));
    // These five bytes are TCVN3 letters as well. Testing them here first means that they can
    // score for windows-1258 only, never for both.
    if (is_1258_tone_mark(b)) {
      const char p = ascii_lower(static_cast<char>(prev));
      if (std::string_view("aeiouy").find(p) != std::string_view::npos || is_1258_vowel(prev)) ++s1258;
    } else if (tcvn3_letter(b) != 0) {
      // A byte below C0 counts before a lower-case letter, as in AE 69 ("đi"). A byte below DF
      // counts after one, as in "Vi", D6, "t" ("Việt"). The letters next to it set it apart from a
      // stray symbol.
      if ((b < 0xC0 && next_lower) || (ascii_lower_letter(prev) && b < 0xDF)) ++stcvn;
    }
  }
  const std::uint64_t best = std::max(s1258, stcvn);
  // Needs at least two matches, and matches for at least a fifth of the high bytes. With two
  // matches, 10 high bytes pass (5 * 2 = 10) and 11 do not; the text is then read as windows-1252.
  if (best < 2 || 5 * best < high) return DecodeChoice::legacy("windows-1252");
  if (s1258 > stcvn) return DecodeChoice::legacy("windows-1258");
  // Equal scores favour neither Vietnamese encoding, so the general western one is used.
  if (s1258 == stcvn) return DecodeChoice::legacy("windows-1252");
  return {DecodeChoice::Kind::Tcvn3, {}};
}

}  // namespace

// Answers the canonical name for a label, such as "windows-1252" for " Latin1 ". The view points
// into the static table and stays valid after the call. TCVN3 labels are not known here;
// charset_from_label tests them beforehand.
std::optional<std::string_view> encoding_for_label(std::string_view label) {
  const std::string key = trimmed_lower(label);
  for (const EncodingRow& row : encoding_table())
    if (std::find(row.labels.begin(), row.labels.end(), key) != row.labels.end()) return row.name;
  return std::nullopt;
}

// Expects the name of an encoding, not a label. An unknown name is decoded as windows-1252 and is
// not an error.
std::string decode_legacy(std::string_view encoding, std::string_view bytes) {
  const EncodingRow* row = find_encoding(encoding);
  if (row == nullptr) return decode_single_byte(high_half(*find_encoding("windows-1252")), bytes);
  switch (row->decoder) {
    case Decoder::SingleByte: return decode_single_byte(high_half(*row), bytes);
    case Decoder::MultiByte: return decode_multi_byte(row->icu, bytes);
    case Decoder::UserDefined: return decode_user_defined(bytes);
    case Decoder::Utf16Le: return decode_utf16(bytes, false);
    case Decoder::Utf16Be: return decode_utf16(bytes, true);
    // The replacement encoding does not decode its input: a text of any length becomes a single
    // U+FFFD, and an empty one stays empty.
    case Decoder::Replacement: return bytes.empty() ? std::string() : std::string("\xEF\xBF\xBD");
    case Decoder::Utf8: break;
  }
  return decode_utf8(bytes);
}

// Decodes in three ranges: ASCII as it stands, 80-9F as windows-1252 has them, and A0-FF through
// the letter table. Each byte gives one character, so this cannot fail.
std::string decode_tcvn3(std::string_view bytes) {
  std::string out;
  out.reserve(bytes.size() + bytes.size() / 2);
  for (char ch : bytes) {
    const std::uint8_t b = static_cast<std::uint8_t>(ch);
    if (b < 0x80) {
      out.push_back(ch);
    } else if (b < 0xA0) {
      utf8_append(out, kCp1252C1[b - 0x80]);
    } else {
      const char32_t letter = tcvn3_letter(b);
      // A byte that is no letter keeps its own value as the code point, which is its Latin-1
      // character: A0 stays a no-break space.
      utf8_append(out, letter != 0 ? letter : char32_t{b});
    }
  }
  return out;
}

// Reads the label that follows a keyword ending at `start`. For ="utf-8"?> it skips the equals
// sign and the quote and stops at the closing quote, giving utf-8. The result is a view into
// `window` and must not outlive it.
std::optional<std::string_view> parse_charset_label(std::string_view window, std::size_t start) {
  std::size_t pos = start;
  auto skipped = [](char c) {
    return c == '\t' || c == '\n' || c == '\r' || c == ' ' || c == '"' || c == '\'' || c == '=';
  };
  while (pos < window.size() && skipped(window[pos])) ++pos;
  if (pos >= window.size()) return std::nullopt;
  std::size_t end = pos;
  while (end < window.size() && label_byte(window[end])) ++end;
  // The next byte is neither skippable nor part of a label, as in charset=>, so there is no label.
  if (end == pos) return std::nullopt;
  return window.substr(pos, end - pos);
}

// Maps a declared label to a decision. TCVN3 spellings are tested first because the encoding table
// does not hold them, and an unknown label gives a default-built choice.
DecodeChoice charset_from_label(std::string_view label) {
  const std::string key = trimmed_lower(label);
  if (std::find(kTcvn3Labels.begin(), kTcvn3Labels.end(), key) != kTcvn3Labels.end())
    return {DecodeChoice::Kind::Tcvn3, {}};
  const auto name = encoding_for_label(key);
  if (!name) return {};
  const EncodingRow* row = find_encoding(*name);
  switch (row->decoder) {
    case Decoder::Utf8: return {DecodeChoice::Kind::Utf8, {}};
    // A declaration that could be read byte by byte as ASCII shows that the text is not UTF-16,
    // and the replacement encoding would discard the text. Neither is followed.
    case Decoder::Utf16Le:
    case Decoder::Utf16Be:
    case Decoder::Replacement: return {};
    default: return DecodeChoice::legacy(row->name);
  }
}

std::string decode_as(const DecodeChoice& choice, std::string_view bytes) {
  switch (choice.kind) {
    case DecodeChoice::Kind::Legacy: return decode_legacy(choice.encoding, bytes);
    case DecodeChoice::Kind::Tcvn3: return decode_tcvn3(bytes);
    case DecodeChoice::Kind::Utf8:
    case DecodeChoice::Kind::Ignored: break;
  }
  // Reached for Utf8 and for Ignored, so a choice that decides nothing still gives a text.
  return decode_utf8(bytes);
}

// Tries the strongest evidence first: byte-order mark, binary test, clean UTF-8, declared charset,
// mostly-good UTF-8, and then the guess. An empty input counts as clean UTF-8 and gives an empty
// text; nullopt is kept for binary data.
std::optional<std::string> decode_text_bytes(std::string_view bytes) {
  if (bytes.size() >= 3 && bytes.starts_with("\xEF\xBB\xBF")) return decode_utf8(bytes.substr(3));
  // Has to come before the NUL test, because ASCII characters in UTF-16 contain a zero byte and
  // the text would pass for binary. FE as the first byte means big-endian.
  if (bytes.size() >= 2 && (bytes.starts_with("\xFF\xFE") || bytes.starts_with("\xFE\xFF")))
    return decode_utf16(bytes.substr(2), byte_at(bytes, 0) == 0xFE);
  // Looks at the first 8192 bytes only; a NUL further on does not make the data binary.
  if (bytes.substr(0, 8192).find('\0') != std::string_view::npos) return std::nullopt;

  const Utf8Survey survey = survey_utf8(bytes);
  // Clean UTF-8 is returned unchanged, even when the text declares another charset.
  if (survey.invalid == 0 && !survey.incomplete_at_end) return std::string(bytes);
  // At least one complete multibyte character is required. "abc" followed by a lone E1 has none,
  // so it goes on to the guess and becomes "abcá" in windows-1252, where dropping the byte would
  // lose a letter.
  if (survey.invalid == 0 && survey.multibyte_leads > 0) return decode_utf8(bytes);  // only the cut tail
  const std::uint64_t errors = survey.invalid + (survey.incomplete_at_end ? 1 : 0);

  if (auto declared = declared_charset(bytes)) return decode_as(*declared, bytes);
  // Tolerates some damage in a text that is otherwise UTF-8: with 5 errors, 10 well-formed
  // multibyte characters are enough and 9 are not. A legacy text seldom forms valid sequences by
  // chance, so it tends to fail this test.
  if (survey.multibyte_leads >= 2 * errors) return decode_utf8(bytes);
  return decode_as(vietnamese_guess(bytes), bytes);
}

}  // namespace zelk::files_content
