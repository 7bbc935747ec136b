// The reply converter adapter: the result objects the robot reads, over replies the stand-in
// gave (tests/platform/data/nfse-retornos/), with the shipped profiles installed as the robot's
// set-up installs them.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <map>
#include <stdexcept>
#include <string>
#include <vector>

#include "common/Paths.h"
#include "common/Text.h"
#include "fiscal/nfse/qbkNFSeArquivos.h"
#include "fiscal/engine/qbkNFSeUtils.h"
#include "fiscal/nfse/qbkCustomNFSe.h"
#include "fiscal/nfse/qbkNFSeConverterAdapter.h"
#include "tests/nfse/NFSeCabecalhoTeste.h"
#include "tests/common/TempDir.h"

using namespace fb::nfse;
namespace fs = std::filesystem;

namespace {

const fs::path kRetornos = fs::path(FISCO_SOURCE_DIR) / "tests/platform/data/nfse-retornos";

// Takes the reply's file name without its extension, so a misspelt name shows up as a failed read
// of that reply rather than as a wrong conversion.
std::string retorno(const std::string& nome) { return fb::readFile(kRetornos / (nome + ".xml")); }

// Gives each test a fresh installation directory and a fresh converter. The order of the two
// members matters: t is declared after home, so it is destroyed first and the directory it was
// pointed at is still there until then.
class NFSeConverterAdapter : public ::testing::Test {
 protected:
  void SetUp() override {
    InstalarArquivosNFSe(home.path(), "");
    // Written after the installation so that this city list is the one in place. DEMO22 leads to
    // the section of the same name, whose CollectionName picks the ABRASF22 profile that the
    // progress test below sees being read.
    fb::writeFileAtomic(home.path() / "NFS/nfseLocais.ini", "[LOCAIS]\nDEMO22=9999912\n[DEMO22]\nCollectionName=ABRASF22\n");
    t.SetDiretorioScripts((home.path() / "NFS/Scripts/").string());
    t.SetArquivoLocais((home.path() / "NFS/nfseLocais.ini").string());
    t.SetCidade("DEMO22");
  }
  TempDir home;
  TqbkNFSeTrellis t;
};

}  // namespace

TEST_F(NFSeConverterAdapter, ResultObjectsCarryTheConvertedReply) {
  EXPECT_EQ(t.GetDelimitadorDaLinha(), "\r\n");
  EXPECT_EQ(t.GetDelimitadorDoCampo(), ";");

  auto envio = t.ConverterEnvio(retorno("abrasf2-envio-protocolo"));
  EXPECT_EQ(envio->Status(), 0);
  EXPECT_EQ(envio->Protocolo(), "202600000000003");

  auto lote = t.ConverterEnvioSincrono(retorno("abrasf2-sincrono"));
  EXPECT_EQ(lote->Status(), 0);
  auto notas = lote->Notas();
  ASSERT_EQ(notas->Count(), 2);
  // Item counts from zero: with two notes, Item(1) is the second one, and both 2 and -1 raise
  // out_of_range instead of returning an empty note.
  auto segunda = notas->Item(1);
  EXPECT_EQ(segunda->NumeroNFSe(), "5");
  EXPECT_EQ(segunda->ChaveCancelamento(), "5");
  EXPECT_EQ(segunda->CodigoVerificacao(), "1A851FE36");
  EXPECT_EQ(segunda->Situacao(), "1");
  // rfind with position 0 tries the match at the start alone, so a result of 0 means "begins
  // with". The note's XML must be its own CompNfse fragment, without a declaration before it.
  EXPECT_EQ(segunda->XML().rfind("<CompNfse", 0), 0u);
  EXPECT_THROW(notas->Item(2), std::out_of_range);
  EXPECT_THROW(notas->Item(-1), std::out_of_range);

  auto erros = t.ConverterConsultaLote(retorno("abrasf1-lote-erros-e4-a02"));
  EXPECT_EQ(erros->Status(), 2);
  EXPECT_EQ(erros->Motivo().rfind("E4 - ", 0), 0u);
  // A reply of errors still hands back a list object, so the caller can ask for its Count without
  // a null check.
  EXPECT_EQ(erros->Notas()->Count(), 0);

  // A single note: the reply's status and reason with the first note's fields; none, empty fields.
  auto cancelada = t.ConverterConsultaNota(retorno("abrasf1-consulta-numero-cancelada"));
  EXPECT_EQ(cancelada->Status(), 0);
  EXPECT_EQ(cancelada->Situacao(), "2");
  EXPECT_EQ(cancelada->DataCancelamento(), "2026-12-14T02:47:02-03:00");
  // An RPS the city does not know is an ordinary result with status 2 and a reason, not an
  // exception; the note's fields stay readable and empty.
  auto ausente = t.ConverterConsultaNFSePorRps(retorno("abrasf1-consulta-rps-ausente"));
  EXPECT_EQ(ausente->Status(), 2);
  EXPECT_EQ(ausente->Motivo(), "S10 - RPS não encontrado.");
  EXPECT_EQ(ausente->NumeroNFSe(), "");

  auto canc = t.ConverterCancelamento(retorno("abrasf2-cancelamento-aceito"));
  EXPECT_EQ(canc->Status(), 0);
  EXPECT_EQ(canc->DataCancelamento(), "2026-12-14T02:47:03-03:00");
}

TEST_F(NFSeConverterAdapter, ProgressNamesTheProfilesTheUnwrappingAndTheRule) {
  std::vector<std::string> passos;
  // The callback keeps a reference to passos, a local of this test, while t belongs to the fixture
  // and lives longer. No conversion may run after the test body, for instance in a TearDown.
  t.OnProgress = [&](TqbkNFSeTrellis& quem, const std::string& m) {
    EXPECT_EQ(&quem, &t);
    passos.push_back(m);
  };
  t.ConverterConsultaLote(retorno("abrasf1-lote-processando-codigo"));
  // The steps are joined into one text, so the checks below ask that each expected piece was
  // reported, not in which order or how many times.
  std::string todos;
  for (const auto& p : passos) todos += p + "\n";
  for (const char* esperado : {"ABRASF22/conversao.ini", "COMUNS/conversao.ini", "Desembrulhar: corpo SOAP",
                               "Desembrulhar: ConsultarLoteRpsResult (texto)", "Regra Processando atendida: codigo:E92,S11"})
    EXPECT_NE(todos.find(esperado), std::string::npos) << esperado << " in\n" << todos;
}

TEST_F(NFSeConverterAdapter, ACancellationKeyPartNoReplyCarriesComesFromTheRpsTheSendLogged) {
  const fs::path h = home.path();
  // Replaces the city list of the set-up. The city PROVEDOR belongs to the collection ABRASF, yet
  // the profile written below sits in a folder with the city's name, so it is the city's own file
  // that supplies the key's rule.
  fb::writeFileAtomic(h / "NFS/nfseLocais.ini", "[LOCAIS]\nPROVEDOR=9999913\n[PROVEDOR]\nCollectionName=ABRASF\n");
  fs::create_directories(h / "NFS/Scripts/PROVEDOR");
  fb::writeFileAtomic(h / "NFS/Scripts/PROVEDOR/conversao.ini",
                      "[Nota]\nChaveCancelamento=NumeroNFSe+CodigoVerificacao+envio://Servico/Discriminacao\n");
  t.SetCidade("PROVEDOR");
  const std::string cnpj = "11222333000181";
  // The log gets two RPS that differ in number and description. If the converter took the first
  // RPS instead of matching the number, the key would end in OUTRA rather than PARTE3.
  auto rps = [&](const std::string& numero, const std::string& discriminacao) {
    return "<Rps><InfRps><IdentificacaoRps><Numero>" + numero +
           "</Numero><Serie>A</Serie><Tipo>1</Tipo></IdentificacaoRps><Servico><Discriminacao>" + discriminacao +
           "</Discriminacao></Servico><Prestador><Cnpj>" + cnpj + "</Cnpj></Prestador></InfRps></Rps>";
  };
  const fs::path log = h / "Log/lote_envio.xml";
  fs::create_directories(log.parent_path());
  fb::writeFileAtomic(log, "<EnviarLoteRpsEnvio><LoteRps><ListaRps>" + rps("30", "OUTRA") + rps("31", "PARTE3") +
                               "</ListaRps></LoteRps></EnviarLoteRpsEnvio>");
  // This directory is set through a static member, so it is shared by the whole process. The last
  // line of the test sets it again, because the temporary directory disappears with the fixture.
  TqbkCustomNFSe::CarregarDiretorioXmlImpressao((h / "Ponteiros").string());
  fs::create_directories(h / "Ponteiros");
  // The pointer file is the link between reply and log: its name is built from CNPJ, number,
  // series and type of the RPS, and its content is the path of the log that holds the sent lot.
  fb::writeFileAtomic(h / "Ponteiros" / (fb::engine::ChavePonteiroRps(cnpj, "31", "A", "1") + ".txt"), log.string() + "\r\n");
  auto resposta = [&](const std::string& numeroRps) {
    return "<ConsultarNfseRpsResposta><CompNfse><Nfse><InfNfse><Numero>9</Numero><CodigoVerificacao>XY</CodigoVerificacao>"
           "<IdentificacaoRps><Numero>" + numeroRps + "</Numero><Serie>A</Serie><Tipo>1</Tipo></IdentificacaoRps>"
           "<PrestadorServico><IdentificacaoPrestador><Cnpj>" + cnpj +
           "</Cnpj></IdentificacaoPrestador></PrestadorServico></InfNfse></Nfse></CompNfse></ConsultarNfseRpsResposta>";
  };
  // Number 9, code XY and the description of RPS 31 are joined with "_". For RPS 32 there is no
  // pointer file, so the third part is empty but its separator stays, giving "9_XY_".
  EXPECT_EQ(t.ConverterConsultaNFSePorRps(resposta("31"))->ChaveCancelamento(), "9_XY_PARTE3");
  EXPECT_EQ(t.ConverterConsultaNFSePorRps(resposta("32"))->ChaveCancelamento(), "9_XY_") << "no pointer file";
  TqbkCustomNFSe::CarregarDiretorioXmlImpressao("");
}

// The robot fills a template line with every column (but the first) whose name occurs in "TS_"
// and the line without its last character: each TS_ column has its own line and no column
// reaches another line, constant lines included.
TEST(NFSeTemplateTx2, EachTsColumnFillsItsOwnLineAndNoOther) {
  std::vector<std::string> colunas = nfsetest::ColunasCabecalho();
  // Guards the loops below: with an empty or shortened column list they would pass without
  // checking anything.
  ASSERT_GT(colunas.size(), 60u);
  ASSERT_EQ(colunas.front(), "REGISTRO_NFS");
  colunas.erase(colunas.begin());
  const std::string texto = fb::readFile(nfsetest::ModeloTx2());
  std::vector<std::string> linhas;
  for (auto l : fb::split(texto, '\n')) linhas.push_back(fb::endsWith(l, "\r") ? l.substr(0, l.size() - 1) : l);
  // A file that ends in a line break yields one empty piece after the last split; it is not a
  // template line.
  if (!linhas.empty() && linhas.back().empty()) linhas.pop_back();
  ASSERT_FALSE(linhas.empty());
  EXPECT_EQ(linhas.front(), "formato=tx2");
  std::map<std::string, int> linhasPorColuna;
  for (std::size_t i = 1; i < linhas.size(); ++i) {
    const std::string& l = linhas[i];
    if (l.find('=') == std::string::npos) continue;
    // The text the robot searches in. "Numero=" becomes "TS_Numero", which holds the column of
    // that name; a constant line "Numero=1" becomes "TS_Numero=", which holds it as well and would
    // therefore be overwritten, hence the check on the ending below. The size is at least 1 here,
    // since the line has a "=".
    const std::string alvo = "TS_" + l.substr(0, l.size() - 1);
    const std::string propria = "TS_" + l.substr(0, l.find('='));
    const bool valor = fb::endsWith(l, "=");
    for (const auto& c : colunas) {
      if (alvo.find(c) == std::string::npos) continue;
      // Two ways to fail: the line has a constant after its "=", or the column is merely a part of
      // a longer name, as "TS_Numero" is in "TS_NumeroLote".
      EXPECT_TRUE(valor && c == propria) << "column " << c << " fills line \"" << l << "\"";
      ++linhasPorColuna[c];
    }
  }
  for (const auto& c : colunas)
    if (fb::startsWith(c, "TS_")) {
      // Zero means a column with no line to receive its value, two or more a repeated line. A
      // column that was never found is created here with 0 by the map's operator[].
      EXPECT_EQ(linhasPorColuna[c], 1) << c;
    }
}
