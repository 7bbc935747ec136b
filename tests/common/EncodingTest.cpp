#include "common/Encoding.h"
#include "common/Text.h"

#include <gtest/gtest.h>

TEST(Encoding, Windows1252UndefinedBytesBecomeC1Controls) {
  for (unsigned char b : {0x81, 0x8D, 0x8F, 0x90, 0x9D}) {
    std::string in(1, static_cast<char>(b));
    std::string utf8 = fb::windows1252ToUtf8(in);
    EXPECT_EQ(fb::utf8Decode(utf8), std::u32string(1, char32_t(b)));
    EXPECT_EQ(fb::utf8ToWindows1252(utf8), in) << "byte " << int(b) << " must round-trip";
  }
}

TEST(Encoding, Windows1252RoundTripOfEveryByte) {
  std::string all;
  for (int b = 0; b < 256; ++b) all.push_back(static_cast<char>(b));
  std::string utf8 = fb::windows1252ToUtf8(all);
  EXPECT_TRUE(fb::isValidUtf8(utf8));
  EXPECT_EQ(fb::utf8ToWindows1252(utf8), all);
  EXPECT_EQ(fb::windows1252ToUtf8("\x80\x93\xE7"), "\u20AC\u201C\u00E7");
}

// The check passes over ASCII in blocks: a character or a fault at any place of a block, or cut at
// its end, is seen as where it is.
TEST(Encoding, Utf8CheckSeesEveryPlaceOfAnAsciiRun) {
  const std::string ascii(21, 'a');
  const struct {
    const char* bytes;
    bool valida;
  } casos[] = {{"\xC3\xA7", true},   {"\xE2\x82\xAC", true}, {"\xF0\x9F\x98\x80", true},
               {"\xE7", false},       {"\xC3", false},          {"\xE2\x82", false},
               {"\xC0\xAF", false},  {"\xED\xA0\x80", false}, {"\x80", false}};
  for (const auto& c : casos)
    for (std::size_t at = 0; at <= ascii.size(); ++at) {
      const std::string texto = ascii.substr(0, at) + c.bytes + ascii.substr(at);
      EXPECT_EQ(fb::isValidUtf8(texto), c.valida) << "at " << at << ": " << texto;
      EXPECT_EQ(fb::isValidUtf8(ascii.substr(0, at) + c.bytes), c.valida) << "at the end, after " << at;
    }
  EXPECT_TRUE(fb::isValidUtf8(""));
  EXPECT_TRUE(fb::isValidUtf8(ascii + "\x7F"));
}

TEST(Encoding, CharactersOutsideTheCodePageBecomeQuestionMarks) {
  // One "?" per character: nothing is cut or merged.
  EXPECT_EQ(fb::utf8ToWindows1252("a\u4E2D\U0001F600b\u00E9"), "a??b\xE9");
  EXPECT_EQ(fb::utf8ToWindows1252("x\xFFy"), "x?y");  // malformed UTF-8 byte
}

TEST(Encoding, ReplaceCharsTakesItsTable) {
  EXPECT_EQ(fb::replaceChars("Ação É ü", "áãçÉü", "aacEu"), "Acao E u");
  EXPECT_EQ(fb::replaceChars("a-b", "-", ""), "ab");
  EXPECT_EQ(fb::utf8Left("ção", 2), "ç\u00E3");
  EXPECT_EQ(fb::textFileToUtf8("\xEF\xBB\xBFok"), "ok");
  EXPECT_EQ(fb::textFileToUtf8("S\xE3o"), "S\u00E3o");
}

TEST(Text, CaseWithoutRegardToAccents) {
  EXPECT_EQ(fb::upper("ação"), "AÇÃO");
  EXPECT_EQ(fb::lower("ÁRVORE"), "árvore");
  EXPECT_TRUE(fb::iequals("São Paulo", "SÃO PAULO"));
  EXPECT_FALSE(fb::iequals("Sao", "São"));
  EXPECT_EQ(fb::ifind("abc<CSTAT>", "<cStat>"), 3u);
}

// Positions are bytes of the text, whatever the needle: accented letters before the match, a
// start past it, the ends of the text.
TEST(Text, FindWithoutRegardToCaseGivesBytePositions) {
  struct Caso {
    std::string_view texto, agulha;
    std::size_t de, esperado;
  };
  constexpr auto npos = std::string_view::npos;
  const Caso casos[] = {
      {"ação </FAULTSTRING>", "</faultstring>", 0, 7},
      {"xAx", "a", 2, npos},
      {"aXa", "A", 1, 2},
      {"abc", "", 3, 3},
      {"abc", "", 4, npos},
      {"ab", "abc", 0, npos},
      {"São Paulo SÃO", "são", 1, 11},
  };
  for (const auto& c : casos)
    EXPECT_EQ(fb::ifind(c.texto, c.agulha, c.de), c.esperado) << c.texto << " / " << c.agulha << " from " << c.de;
}
