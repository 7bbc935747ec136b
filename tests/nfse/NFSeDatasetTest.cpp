// The document dataset facade on the installed ABRASF mapping files: modes and their messages,
// the field lookup, the NFS-e rules it puts on the engine (sizes, "OBRIGATORIEDADE", "NULL"), TX2
// loading, the GINFES adjustment, and an RPS filled field by field against the same RPS from TX2.
#include <gtest/gtest.h>

#include <functional>

#include "common/Paths.h"
#include "common/Text.h"
#include "common/xml/XmlDocument.h"
#include "fiscal/engine/qbkNFSeException.h"
#include "fiscal/nfse/qbkNFSeDataset.h"
#include "platform/server/PlatformSettings.h"
#include "tests/common/MensagemExcecao.h"
#include "tests/nfse/NFSeArquivosTeste.h"
#include "tests/nfse/NFSeDatasetTeste.h"

using namespace fb::nfse;
using namespace nfse58;
using fb::engine::EqbkNFSeDatasetException;
using fb::engine::EqbkNFSeException;
namespace fs = std::filesystem;

namespace {

std::size_t contar(const std::string& texto, const std::string& trecho) {
  std::size_t n = 0;
  for (auto p = texto.find(trecho); p != std::string::npos; p = texto.find(trecho, p + 1)) ++n;
  return n;
}

class NFSeDataset : public ::testing::Test {
 protected:
  void SetUp() override {
    fb::platform::PlatformSettings s;
    s.homeDir = home.dir.path();
    s.programDir = home.dir.path();
    fb::platform::setPlatformSettings(s);
    fb::engine::SetNFSeErrorLogFolder((home.dir.path() / "LogErro").string());
  }
  void TearDown() override {
    fb::engine::SetNFSeErrorLogFolder("");
    fb::platform::setPlatformSettings({});
  }
  // A facade loaded from a mapping file.
  std::unique_ptr<TqbkNFSeDataSet> facade(const std::string& mapping, const std::string& secao = "ENVIAR") {
    auto d = std::make_unique<TqbkNFSeDataSet>();
    d->SetMappingFileName(mapping);
    d->SetConfigSection(secao);
    d->LoadConfig();
    return d;
  }
  // A copy of an installed mapping file under another name, with text replaced.
  std::string variante(const Leiaute& l, const std::string& nome,
                       const std::vector<std::pair<std::string, std::string>>& trocas) {
    std::string texto = fb::readFile(home.mapping(l));
    for (const auto& [de, para] : trocas) texto = fb::replaceAll(texto, de, para);
    const fs::path p = home.esquemas() / l.colecao / nome;
    nfsetest::gravar(p, texto);
    return p.string();
  }
  static std::string xml(TqbkNFSeDataSet& d) {
    std::string x;
    d.GerarXML(x);
    return x;
  }
  // The first element of that name, as text.
  static std::string elemento(const std::string& xml, const std::string& nome) {
    auto doc = fb::xml::Document::parse(xml);
    std::function<std::string(fb::xml::Node)> achar = [&](fb::xml::Node n) -> std::string {
      if (n.localName() == nome) return n.xml();
      for (auto f : n.childElements())
        if (auto r = achar(f); !r.empty()) return r;
      return {};
    };
    return achar(doc.root());
  }

  HomeNFSe home;
  const Leiaute& v1 = Leiautes()[0];
  const Leiaute& v202 = Leiautes()[1];
};

}  // namespace

TEST_F(NFSeDataset, ModesRefuseWhatTheirStateDoesNotAllow) {
  auto d = facade(home.mapping(v1));
  const char* inclusaoAberta = "Inclusão não permitida. O Dataset está aberto, salve-o antes de continuar.";
  const char* edicaoAberta = "Edição não permitida. O Dataset está aberto, salve-o antes de continuar.";
  const char* naoAberto =
      "O Dataset principal ainda não foi aberto, é necessário abrí-lo para inclusão ou edição antes de continuar.";
  struct Caso {
    const char* nome;
    std::function<void()> f;
    std::string mensagem;
  };
  const std::vector<Caso> fechado = {
      {"IncluirParte", [&] { d->IncluirParte("Rps"); },
       "Inclusão não permitida. Abra o dataset principal para inclusão antes de continuar."},
      {"EditarParte", [&] { d->EditarParte("Rps"); },
       "Edição não permitida. Abra o dataset principal para edição antes de continuar."},
      {"SalvarParte", [&] { d->SalvarParte("Rps"); }, naoAberto},
      {"Salvar", [&] { d->Salvar(); }, naoAberto},
  };
  for (const auto& c : fechado) EXPECT_EQ(MensagemDaExcecao<EqbkNFSeException>(c.f), c.mensagem) << c.nome;

  d->Incluir();
  EXPECT_EQ(MensagemDaExcecao<EqbkNFSeException>([&] { d->Incluir(); }), inclusaoAberta);
  EXPECT_EQ(MensagemDaExcecao<EqbkNFSeException>([&] { d->Editar(); }), edicaoAberta);
  // A new configuration while the main dataset is open keeps the mode.
  d->LoadConfig();
  EXPECT_EQ(MensagemDaExcecao<EqbkNFSeException>([&] { d->Incluir(); }), inclusaoAberta);
  d->Salvar();
  d->Editar();
  EXPECT_EQ(MensagemDaExcecao<EqbkNFSeException>([&] { d->Incluir(); }), inclusaoAberta);
  d->Salvar();
  EXPECT_EQ(MensagemDaExcecao<EqbkNFSeException>([&] { d->Salvar(); }), naoAberto);

  // Each message went to the exception log too.
  const std::string log = fb::readFile(home.dir.path() / "LogErro/nfse_exception.log");
  EXPECT_NE(log.find("EqbkNFSeException : Edição não permitida. Abra"), std::string::npos);
}

TEST_F(NFSeDataset, LookupAndConfigurationErrors) {
  TqbkNFSeDataSet d;
  EXPECT_EQ(d.GetMappingFileName(), "Mapping.txt");
  EXPECT_EQ(d.GetConfigSection(), "ENVIAR");
  EXPECT_EQ(d.GetDataSetPrincipal(), "Rps");
  d.SetMappingFileName((home.esquemas() / "Nenhum/Mapping.txt").string());
  EXPECT_EQ(MensagemDaExcecao<EqbkNFSeDatasetException>([&] { d.LoadConfig(); }),
            "O caminho do arquivo configurado: \"" + (home.esquemas() / "Nenhum/Mapping.txt").string() +
                "\", no existe. Utilize o caminho do Mapping.txt pertencente ao padro da cidade.");

  auto f = facade(home.mapping(v1));
  EXPECT_EQ(MensagemDaExcecao<EqbkNFSeException>([&] { f->Campo("Inexistente"); }),
            "Campo \"Inexistente\" não encontrado");
  EXPECT_EQ(MensagemDaExcecao<EqbkNFSeException>([&] { f->CampoExiste("  "); }),
            "O nome do campo a ser pesquisado não foi informado");
  EXPECT_TRUE(f->CampoExiste(" numerorps "));
  EXPECT_FALSE(f->CampoExiste("Competencia"));  // a 2.x element
  // The engine's error for a dataset it does not have passes unchanged.
  EXPECT_EQ(MensagemDaExcecao<fb::engine::EqbkXSDException>([&] { f->Parte("Nada"); }),
            "DataSet Nada não foi encontrado");
  // Service descriptions are larger than the engine's fields.
  EXPECT_EQ(f->Campo("DiscriminacaoServico")->Size(), 2500);
  EXPECT_EQ(f->Campo("RazaoSocialTomador")->Size(), 255);
}

TEST_F(NFSeDataset, CampoPreparesTheFirstDatasetThatHasTheFieldOnce) {
  // "Duplo" names the lot's number and the RPS's number: the lot is generated first.
  const std::string m = variante(v1, "MappingDuplo.txt",
                                 {{"NumeroLote=", "Duplo="}, {"NumeroRps=", "Duplo="}});
  auto d = facade(m);
  d->Incluir();  // the RPS is appended, and with it an empty lot
  EXPECT_EQ(d->Parte("EnviarLoteRpsEnvio")->RecordCount(), 1);
  ASSERT_NE(d->Parte("Rps")->DataSet()->FindField("Duplo"), nullptr);
  d->Campo("duplo")->SetAsString("7");  // the lot was browsing: a lot record is appended
  EXPECT_EQ(d->Parte("EnviarLoteRpsEnvio")->DataSet()->State(), fb::engine::TDataSetState::dsInsert);
  EXPECT_EQ(d->Campo("Duplo")->Text(), "7");  // already inserting: the same record
  d->SalvarParte("EnviarLoteRpsEnvio");
  EXPECT_EQ(d->Parte("EnviarLoteRpsEnvio")->RecordCount(), 2);
  // SalvarParte of a dataset that is browsing does nothing.
  d->SalvarParte("EnviarLoteRpsEnvio");
  EXPECT_EQ(d->Parte("EnviarLoteRpsEnvio")->RecordCount(), 2);
  d->Salvar();

  // In mode none the field is given without touching its dataset.
  const int antes = d->Parte("Rps")->RecordCount();
  EXPECT_EQ(d->Campo("SerieRps")->Text(), "");
  EXPECT_EQ(d->Parte("Rps")->RecordCount(), antes);
}

TEST_F(NFSeDataset, NullRemovesAnElementAndObligationWritesAnEmptyOne) {
  // The mandatory list is read by field name and by XPath.
  const std::string m = variante(
      v1, "MappingObrigatorio.txt",
      {{"[OBRIGATORIEDADE]\n", "[OBRIGATORIEDADE]\nComplementoTomador=TRUE\n"
                               "EnviarLoteRpsEnvio/LoteRps/ListaRps/Rps/InfRps/Tomador/Contato/Telefone=1\n"
                               "EmailTomador=0\n"}});
  auto d = facade(m);
  d->CarregarTx2(Tx2Lote(v1, 1));
  d->First();
  d->Parte("Rps")->Edit();
  d->Campo("RazaoSocialTomador")->SetAsString(" null ");
  d->Parte("Rps")->Post();
  const std::string x = xml(*d);
  EXPECT_EQ(x.find("<RazaoSocial>"), std::string::npos);
  EXPECT_EQ(d->Campo("RazaoSocialTomador")->Text(), "");
  EXPECT_NE(x.find("<Complemento/>"), std::string::npos) << x;
  EXPECT_NE(x.find("<Telefone/>"), std::string::npos);
  EXPECT_NE(x.find("<Email>cliente@example.com</Email>"), std::string::npos);

  // A value that is no Boolean stops the generation.
  const std::string sim = variante(v1, "MappingSim.txt", {{"[OBRIGATORIEDADE]\n", "[OBRIGATORIEDADE]\nSerieRps=sim\n"}});
  TqbkNFSeDataSet e;
  e.SetMappingFileName(sim);
  EXPECT_EQ(MensagemDaExcecao<EqbkNFSeDatasetException>([&] { e.LoadConfig(); }),
            "Obrigatoriedade inválida para o campo SerieRps");
}

TEST_F(NFSeDataset, Tx2FileNamesAndTexts) {
  auto d = facade(home.mapping(v1));
  EXPECT_EQ(MensagemDaExcecao<EqbkNFSeException>([&] { d->CarregarTx2("lote.txt"); }),
            "Arquivo TX2 não foi encontrado no caminho \"lote.txt\"");
  EXPECT_EQ(MensagemDaExcecao<EqbkNFSeException>([&] { d->CarregarTx2("INCLUIR\nNumeroLote=1\n"); }),
            "Conteúdo do Tx2 informado inválido.");
  // A text of several lines that mentions ".txt" is content.
  d->CarregarTx2(Tx2Lote(v1, 1, "Conforme anexo.txt"));
  EXPECT_NE(xml(*d).find("Conforme anexo.txt"), std::string::npos);
  // A file, relative to the program folder; written in Windows-1252 as the robot writes it.
  nfsetest::gravar(home.dir.path() / "lote.tx2", fb::replaceAll(Tx2Lote(v1, 2, "Manuten\xe7\xe3o"), "\n", "\r\n"));
  auto f = facade(home.mapping(v1));
  f->CarregarTx2("lote.tx2");
  EXPECT_NE(xml(*f).find("<Discriminacao>Manutenção</Discriminacao>"), std::string::npos);
  EXPECT_EQ(f->Parte("rps")->RecordCount(), 2);
}

TEST_F(NFSeDataset, GinfesLotsCarryTheCpfInTheCnpjElements) {
  // A GINFES mapping file names the lot's document "Cpf" and "Cnpj".
  const std::vector<std::pair<std::string, std::string>> nomes = {{"CpfRemetente=", "Cpf="},
                                                                  {"CnpjRemetente=", "Cnpj="}};
  struct Caso {
    std::string arquivo, cpfLote;
    bool ajusta;
  } casos[] = {
      {"MappingGINFES.txt", "11122233344", true},
      {"MappingGINFES.txt", "", true},  // no CPF on the lot: its CNPJ stays, the RPS's CPF still moves
      {"MappingOutra.txt", "11122233344", false},
  };
  for (const auto& c : casos) {
    SCOPED_TRACE(c.arquivo + " " + c.cpfLote);
    auto d = facade(variante(v202, c.arquivo, nomes));
    std::string tx2 = fb::replaceAll(Tx2Lote(v202, 2), "CnpjRemetente=12345678000195\n",
                                     c.cpfLote.empty() ? "Cnpj=12345678000195\n" : "Cpf=" + c.cpfLote + "\n");
    tx2 = fb::replaceAll(tx2, "CnpjPrestador=12345678000195\n", "CpfPrestador=55566677788\n");
    d->CarregarTx2(tx2);
    const std::string x = xml(*d);
    const std::string lote = c.cpfLote.empty() ? "<Cnpj>12345678000195</Cnpj>"
                             : c.ajusta        ? "<Cnpj>CPF11122233344</Cnpj>"
                                               : "<Cpf>11122233344</Cpf>";
    EXPECT_NE(x.find("<NumeroLote>1</NumeroLote><CpfCnpj>" + lote), std::string::npos) << x;
    const std::string prestador = c.ajusta ? "<Prestador><CpfCnpj><Cnpj>CPF55566677788</Cnpj>"
                                           : "<Prestador><CpfCnpj><Cpf>55566677788</Cpf>";
    EXPECT_EQ(contar(x, prestador), 2u) << x;
  }
}

TEST_F(NFSeDataset, FieldByFieldGivesTheSameRpsAsTheTx2) {
  for (const Leiaute& l : Leiautes()) {
    SCOPED_TRACE(l.colecao);
    auto tx2 = facade(home.mapping(l));
    tx2->CarregarTx2(Tx2Lote(l, 1));
    const std::string esperado = elemento(xml(*tx2), "Rps");
    ASSERT_FALSE(esperado.empty());

    // As the robot's eDOC road fills it: the document's fields, then each line through "RPS".
    auto d = facade(home.mapping(l));
    d->Incluir();
    d->IncluirParte("RPS");
    for (const auto& linha : fb::split(LinhasRps(l, 1, "Suporte técnico & <manutenção> \"mensal\""), '\n')) {
      if (linha.empty()) continue;
      const auto eq = linha.find('=');
      ASSERT_TRUE(d->CampoExiste(linha.substr(0, eq))) << linha;
      d->Campo(linha.substr(0, eq))->SetAsString(linha.substr(eq + 1));
    }
    d->SalvarParte("RPS");
    d->Salvar();
    EXPECT_EQ(elemento(xml(*d), "Rps"), esperado);
  }
}
