#include "common/IniFile.h"
#include "common/Paths.h"
#include "common/Text.h"
#include "TempDir.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <fcntl.h>

#include <cstdio>
#include <cstring>

using fb::IniFile;

namespace {

mode_t modeOf(const std::filesystem::path& p) {
  struct stat st{};
  stat(p.c_str(), &st);
  return st.st_mode & 0777;
}

}  // namespace

TEST(IniFile, ReadingRules) {
  IniFile ini;
  ini.loadFromText(
      "ignored=before any section\r\n"
      "; a comment\n"
      "[Geral]\n"
      "  Nome  =  \"  quoted value  \"  \n"
      "Url=http://x/?a=b&c=d\n"
      "nome=second value is not read\n"
      "SemIgual\n"
      "[OUTRA]\n"
      "k=1\n"
      "[geral]\n"
      "Extra=continues the first section\n");
  EXPECT_EQ(ini.readString("GERAL", "NOME"), "  quoted value  ");
  EXPECT_EQ(ini.readString("geral", "url"), "http://x/?a=b&c=d");  // split at the first "="
  EXPECT_EQ(ini.readString("Geral", "Extra"), "continues the first section");
  EXPECT_EQ(ini.readString("Geral", "missing", "def"), "def");
  EXPECT_FALSE(ini.valueExists("Geral", "ignored"));
  EXPECT_EQ(ini.sections(), (std::vector<std::string>{"Geral", "OUTRA"}));
  auto values = ini.sectionValues("geral");
  ASSERT_EQ(values.size(), 4u);  // repeated keys listed in file order
  EXPECT_EQ(values[2].first, "nome");
  EXPECT_EQ(values[2].second, "second value is not read");
}

TEST(IniFile, NumbersAndBooleans) {
  IniFile ini;
  ini.loadFromText("[s]\na=12\nb=true\nc=0\nd=$1F\ne= -3 \nf=\n");
  EXPECT_EQ(ini.readInteger("s", "a", 5), 12);
  EXPECT_EQ(ini.readInteger("s", "d", 5), 31);
  EXPECT_EQ(ini.readInteger("s", "e", 5), -3);
  EXPECT_EQ(ini.readInteger("s", "f", 5), 5);
  EXPECT_FALSE(ini.readBool("s", "b", false));  // "true" is not a number: the default
  EXPECT_TRUE(ini.readBool("s", "b", true));
  EXPECT_FALSE(ini.readBool("s", "c", true));
  EXPECT_TRUE(ini.readBool("s", "a", false));
}

TEST(IniFile, WritesKeepOrderAndCannotInjectKeys) {
  IniFile ini;
  ini.loadFromText("[B]\nz=1\na=2\n[A]\nk=v\n");
  ini.writeString("b", "A", "20");  // existing key, other case: updated in place
  ini.writeString("B", "m", "line1\r\nline2\n[X]\nInjected=1");
  ini.writeInteger("C", "n", 7);
  ini.writeBool("C", "flag", true);
  EXPECT_EQ(ini.toText(),
            "[B]\r\nz=1\r\na=20\r\nm=line1 line2 [X] Injected=1\r\n\r\n[A]\r\nk=v\r\n\r\n[C]\r\nn=7\r\nflag=1\r\n");

  IniFile back;
  back.loadFromText(ini.toText());
  EXPECT_FALSE(back.sectionExists("X"));
  EXPECT_FALSE(back.valueExists("B", "Injected"));
  EXPECT_EQ(back.sectionKeys("B"), (std::vector<std::string>{"z", "a", "m"}));

  ini.deleteKey("b", "Z");
  ini.eraseSection("a");
  EXPECT_EQ(ini.sections(), (std::vector<std::string>{"B", "C"}));
  EXPECT_FALSE(ini.valueExists("B", "z"));
}

TEST(IniFile, FileRewriteIsAtomicAndKeepsMode) {
  TempDir dir;
  auto secret = dir / "segredo.ini";
  {
    IniFile ini(secret, {.secret = true});
    ini.writeString("MAIL", "Senha", "s3cr3t");
    ini.save();
  }
  EXPECT_EQ(modeOf(secret), 0600u);
  {
    IniFile ini(secret);  // reopened without the secret flag: the file keeps 0600
    EXPECT_EQ(ini.readString("mail", "senha"), "s3cr3t");
    ini.writeString("MAIL", "Usuario", "u");
    ini.save();
  }
  EXPECT_EQ(modeOf(secret), 0600u);
  // A secrets file created by hand with a wider mode is the owner's only after the next write.
  auto byHand = dir / "manual.ini";
  fb::writeFileAtomic(byHand, "[MAIL]\r\nSenha=x\r\n", std::filesystem::perms(0644));
  {
    IniFile ini(byHand, {.secret = true});
    ini.writeString("MAIL", "Senha", "y");
    ini.save();
  }
  EXPECT_EQ(modeOf(byHand), 0600u);

  auto plain = dir / "plain.ini";
  fb::writeFileAtomic(plain, "[S]\r\nk=1\r\n", std::filesystem::perms(0640));
  IniFile ini(plain);
  ini.writeString("S", "k", "2");
  ini.save();
  EXPECT_EQ(modeOf(plain), 0640u);
  // Only the target file remains: the temporary file was renamed over it.
  int files = 0;
  for (auto& e : std::filesystem::directory_iterator(dir.path())) (void)e, ++files;
  EXPECT_EQ(files, 3);
}

TEST(IniFile, Windows1252FileRoundTrip) {
  TempDir dir;
  auto path = dir / "ansi.ini";
  fb::writeFileAtomic(path, "[Geral]\r\nCidade=S\xC3O PAULO\r\n");  // "SÃO" in Windows-1252
  IniFile ini(path);
  EXPECT_EQ(ini.readString("GERAL", "Cidade"), "S\u00C3O PAULO");
  ini.writeString("Geral", "Obs", "a\u00E7\u00E3o \u4E2D");  // a character outside the code page
  ini.save();
  EXPECT_EQ(fb::readFile(path), "[Geral]\r\nCidade=S\xC3O PAULO\r\nObs=a\xE7\xE3o ?\r\n");
}

// A file an operator edits by hand is written back in the encoding it was found in: accented
// values survive a read and a save whether the editor saved Windows-1252 or UTF-8 (with or
// without a mark); a new file is UTF-8, and so, with a mark, is a Windows-1252 file given a
// character the code page lacks.
TEST(IniFile, AFileOfEitherEncodingIsSavedInTheEncodingItWasReadIn) {
  struct Caso {
    const char* nome;
    const char* antes;   // the file's bytes; null: no file
    const char* lido;    // the value of A read
    const char* valor;   // the value of B written
    const char* depois;  // the file after it was saved
  };
  const Caso casos[] = {
      {"windows-1252", "[S]\r\nA=rob\xF4\r\n", "rob\u00F4", "a\u00E7\u00E3o?", "[S]\r\nA=rob\xF4\r\nB=a\xE7\xE3o?\r\n"},
      {"windows-1252, valor fora dela", "[S]\r\nA=rob\xF4\r\n", "rob\u00F4", "a\u00E7\u00E3o \u0151",
       "\xEF\xBB\xBF[S]\r\nA=rob\xC3\xB4\r\nB=a\xC3\xA7\xC3\xA3o \xC5\x91\r\n"},
      {"utf-8", "[S]\r\nA=rob\xC3\xB4\r\n", "rob\u00F4", "a\u00E7\u00E3o", "[S]\r\nA=rob\xC3\xB4\r\nB=a\xC3\xA7\xC3\xA3o\r\n"},
      {"utf-8 com marca", "\xEF\xBB\xBF[S]\r\nA=rob\xC3\xB4\r\n", "rob\u00F4", "a\u00E7\u00E3o",
       "\xEF\xBB\xBF[S]\r\nA=rob\xC3\xB4\r\nB=a\xC3\xA7\xC3\xA3o\r\n"},
      {"ascii", "[S]\r\nA=robo\r\n", "robo", "a\u00E7\u00E3o", "[S]\r\nA=robo\r\nB=a\xC3\xA7\xC3\xA3o\r\n"},
      {"novo", nullptr, "", "a\u00E7\u00E3o", "[S]\r\nB=a\xC3\xA7\xC3\xA3o\r\n"},
  };
  for (const Caso& c : casos) {
    SCOPED_TRACE(c.nome);
    TempDir dir;
    const auto path = dir / "operador.ini";
    if (c.antes) fb::writeFileAtomic(path, c.antes);
    IniFile ini(path, IniFile::Options{fb::TextEncoding::AsFound});
    EXPECT_EQ(ini.readString("S", "A"), c.lido);
    ini.writeString("S", "B", c.valor);
    ini.save();
    EXPECT_EQ(fb::readFile(path), c.depois);
  }
}

TEST(IniFile, MissingFileIsEmptyUntilSaved) {
  TempDir dir;
  IniFile ini(dir / "novo.ini");
  EXPECT_TRUE(ini.sections().empty());
  EXPECT_FALSE(std::filesystem::exists(dir / "novo.ini"));
  ini.writeString("S", "k", "v");
  ini.save();
  EXPECT_EQ(IniFile(dir / "novo.ini").readString("s", "K"), "v");
}

// An object opened to re-read sees what others do to its file between two of its own steps:
// a rewrite of the same size (only the time or inode differs), a deletion, a new file; its own
// writes go to disk at once and keep what another writer added just before.
TEST(IniFile, ReloadOnChangeFollowsTheFile) {
  TempDir dir;
  auto file = dir / "cfg.ini";
  fb::writeFileAtomic(file, "[A]\nk=1\n");
  IniFile::Options o;
  o.reloadOnChange = true;
  IniFile ini(file, o);
  IniFile plain(file);
  EXPECT_EQ(ini.readString("A", "k"), "1");

  fb::writeFileAtomic(file, "[A]\nk=2\n");  // same size, new inode and time
  EXPECT_EQ(ini.readString("A", "k"), "2");
  EXPECT_EQ(plain.readString("A", "k"), "1");  // without the option the first read stands

  std::filesystem::remove(file);
  EXPECT_FALSE(ini.sectionExists("A"));

  fb::writeFileAtomic(file, "[DPEC]\nx=9\n");
  ini.writeString("NFE", "CNPJ", "123");  // the write takes in the other section first
  IniFile check(file);
  EXPECT_EQ(check.readString("DPEC", "x"), "9");
  EXPECT_EQ(check.readString("NFE", "CNPJ"), "123");

  // A change written in place (same inode, same size) is seen through its modification time.
  {
    std::string text = fb::readFile(file);
    auto p = text.find("x=9");
    text[p + 2] = '8';
    std::FILE* f = std::fopen(file.c_str(), "r+b");
    ASSERT_TRUE(f);
    std::fwrite(text.data(), 1, text.size(), f);
    std::fclose(f);
    // A time of its own, so that the coarse file clock cannot hide the change.
    struct timespec ts[2] = {{1000000000, 123}, {1000000000, 123}};
    ::utimensat(AT_FDCWD, file.c_str(), ts, 0);
  }
  EXPECT_EQ(ini.readString("DPEC", "x"), "8");
}

// A group of writes saves once at its end and is not undone by a re-read in between.
TEST(IniFile, UpdateGroupSavesOnce) {
  TempDir dir;
  auto file = dir / "cfg.ini";
  IniFile::Options o;
  o.reloadOnChange = true;
  IniFile ini(file, o);
  ini.beginUpdate();
  ini.writeString("A", "k1", "1");
  ini.writeString("A", "k2", "2");
  EXPECT_FALSE(std::filesystem::exists(file));
  EXPECT_EQ(ini.readString("A", "k1"), "1");
  ini.endUpdate();
  IniFile check(file);
  EXPECT_EQ(check.readString("A", "k2"), "2");
}

// The shared cache reads a file once per state of it: the same object while the file is
// unchanged, the file read again when it changed in place (same size, another time), was
// replaced (another inode) or appeared.
TEST(IniFileCache, ReadsAFileOncePerStateOfIt) {
  TempDir dir;
  auto file = dir / "locais.ini";
  fb::writeFileAtomic(file, "[CIDADE1]\r\nCollectionName=A\r\n[Cidade2]\r\nCollectionName=B\r\n");
  auto& cache = fb::IniFileCache::instance();
  const auto antes = cache.reads();
  const auto primeiro = cache.get(file);
  EXPECT_EQ(primeiro->readString("cidade2", "collectionname"), "B");
  EXPECT_EQ(cache.get(file), primeiro);
  EXPECT_EQ(cache.reads(), antes + 1);

  // Changed in place, to a text of the same size.
  {
    std::FILE* f = std::fopen(file.c_str(), "r+b");
    ASSERT_TRUE(f);
    std::fseek(f, std::strlen("[CIDADE1]\r\nCollectionName="), SEEK_SET);
    std::fputc('Z', f);
    std::fclose(f);
    struct timespec ts[2] = {{1000000000, 456}, {1000000000, 456}};
    ::utimensat(AT_FDCWD, file.c_str(), ts, 0);
  }
  const auto alterado = cache.get(file);
  EXPECT_EQ(alterado->readString("CIDADE1", "CollectionName"), "Z");
  EXPECT_EQ(primeiro->readString("CIDADE1", "CollectionName"), "A") << "a reader holding the old state keeps it";
  EXPECT_EQ(cache.reads(), antes + 2);

  // Replaced by another file of the same size and time.
  auto outro = dir / "novo.ini";
  fb::writeFileAtomic(outro, fb::replaceAll(fb::readFile(file), "=Z", "=Y"));
  struct timespec ts[2] = {{1000000000, 456}, {1000000000, 456}};
  ::utimensat(AT_FDCWD, outro.c_str(), ts, 0);
  std::filesystem::rename(outro, file);
  EXPECT_EQ(cache.get(file)->readString("CIDADE1", "CollectionName"), "Y");
  EXPECT_EQ(cache.get(file)->readString("CIDADE1", "CollectionName"), "Y");
  EXPECT_EQ(cache.reads(), antes + 3);

  // A missing file is empty until it exists.
  auto faltando = dir / "faltando.ini";
  EXPECT_FALSE(cache.get(faltando)->sectionExists("A"));
  fb::writeFileAtomic(faltando, "[A]\r\nk=1\r\n");
  EXPECT_EQ(cache.get(faltando)->readString("A", "k"), "1");
}
