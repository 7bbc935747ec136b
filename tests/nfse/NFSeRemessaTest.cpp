// The file-import ("remessa") collections: the base "ABRASFRemessa", the keys that add nothing
// to it, TinusUP's signing and RPS register, and BARUERISP's print registers from its
// fixed-width files. Every web-service operation is refused naming the city, before any parameter is read, any
// log written or any server reached; the aliases the list leaves out do not exist; the line-break
// string is the city's, else "|".
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "common/Text.h"
#include "common/Encoding.h"
#include "common/xml/XPath.h"
#include "common/xml/XmlDocument.h"
#include "fiscal/nfse/providers/qbkAbrasfRemessaCollection.h"
#include "fiscal/nfse/providers/qbkBarueriSPCollection.h"
#include "fiscal/nfse/providers/qbkTinusUPCollection.h"
#include "fiscal/nfse/qbkNfsePrint.h"
#include "fiscal/nfse/qbkNFSeColecoes.h"
#include "tests/nfse/NFSeAssinaturaTeste.h"
#include "tests/nfse/NFSeProvedorTeste.h"

using namespace fb::nfse;
namespace fs = std::filesystem;

namespace {

class NFSeRemessa : public nfseprovedor::ProvedorSim {
 protected:
  void SetUp() override {
    RegistrarColecoesNFSe();
    iniciarProvedor({"ABRASFRemessa"}, "TESTEREM00");
  }
};

// Every refusing alias of every key raises its class and message with the city; none reads a
// parameter (each is left holding a value that would fail), writes a log or reaches a server.
TEST_F(NFSeRemessa, EveryKeyRefusesTheWebServiceOperationsNamingTheCity) {
  // The texts as the city's users read them, "{}" standing for the city.
  const std::string envio =
      "Envio não suportado para a cidade {}. Para essa cidade é necessário importar a remessa no portal da prefeitura "
      "para gerar uma NFSe.";
  const std::vector<std::pair<const char*, std::string>> recusas = {
      {"AssinarXML", "Assinatura não suportado para a cidade {}."},
      {"AssinarXML_ViaProxy", "Assinatura não suportado para a cidade {}."},
      {"EnviarLoteRPS", envio},
      {"Enviar_ViaProxy", envio},
      {"EnviarSincrono_ViaProxy", envio},
      {"ConsultarSituacaoLoteRPS", "Consulta de situação não suportado para a cidade {}."},
      {"ConsultarLoteRPS", "Consulta de lote não suportado para a cidade {}."},
      {"ConsultarLote_ViaProxy", "Consulta de lote não suportado para a cidade {}."},
      {"ConsultarNFSe", "Consulta de NFSe não suportado para a cidade {}."},
      {"ConsultarNota_ViaProxy", "Consulta de NFSe não suportado para a cidade {}."},
      {"ConsultarNFSePorRPS", "Consulta de NFSe por RPS não suportado para a cidade {}."},
      {"ConsultarNFSePorRPS_ViaProxy", "Consulta de NFSe por RPS não suportado para a cidade {}."},
      {"CancelarNFSe", "Cancelamento não suportado para a cidade {}."},
      {"CancelarNota_ViaProxy", "Cancelamento não suportado para a cidade {}."},
  };
  int quantas = 0;
  for (const auto& [cidade, simulada] : cidades.simulador) {
    if (cidade == "TESTEREMQUEBRA") continue;
    SCOPED_TRACE(cidade);
    c.SetCidade(cidade);
    c.CarregarConfiguracoesCidade();
    for (const auto& [alias, texto] : recusas) {
      SCOPED_TRACE(alias);
      const std::string esperado = fb::replaceAll(texto, "{}", cidade);
      try {
        c.ExecutarComando(alias);
        ADD_FAILURE() << "no refusal";
      } catch (const EqbkNFSeOperacaoIndisponivelException& e) {
        EXPECT_EQ(e.what(), esperado);
      }
    }
    EXPECT_EQ(capturar([&] { c.ObterComando("GerarRegisterXml"); }), "Comando \"GerarRegisterXml\" não foi encontrado");
    EXPECT_EQ(c.ExecutarComando("RetornaStringQuebraDeLinha"), "|");
    ++quantas;
  }
  EXPECT_EQ(quantas, 14);
  EXPECT_TRUE(requisicoes().empty());
  EXPECT_FALSE(fs::exists(home / "Log")) << "no request log";

  c.SetCidade("TESTEREMQUEBRA");
  c.CarregarConfiguracoesCidade();
  EXPECT_EQ(c.ExecutarComando("RetornaStringQuebraDeLinha"), "#Q#");
}

// ---- BARUERISP: print registers from the fixed-width remessa and return files -------------------

// A fixed-width line of `largura` blanks with each field written at its 1-based character position.
std::string linha(std::size_t largura, const std::vector<std::pair<std::size_t, std::string>>& campos) {
  std::u32string l(largura, U' ');
  for (const auto& [pos, valor] : campos) {
    const std::u32string v = fb::utf8Decode(valor);
    l.replace(pos - 1, v.size(), v);
  }
  return fb::utf8Encode(l);
}

// An RPS line of the remessa: number, series, taker's name and description; the rest fixed.
std::string linhaRps(const std::string& numero, const std::string& serie, const std::string& tomador,
                     const std::string& descricao) {
  return linha(1970, {{1, "2"},
                      {2, "RPS"},
                      {7, serie},
                      {16, numero},
                      {26, "20261215"},
                      {34, "093000"},
                      {40, "E"},
                      {243, "000000107"},
                      {252, "1"},
                      {253, "2"},
                      {254, "Rua do Prestador"},
                      {329, "100"},
                      {368, "Centro"},
                      {408, "Barueri"},
                      {448, "SP"},
                      {450, "06401000"},
                      {458, "000002"},
                      {464, "000000000015000"},
                      {484, "00000000000150"},
                      {499, "2"},
                      {503, "2"},
                      {505, "12345678000199"},
                      {519, tomador},
                      {579, "Av. do Tomador"},
                      {733, "Osasco"},
                      {773, "SP"},
                      {783, "tomador@example.com"},
                      {971, descricao}});
}
// An other-value line of a remessa record: code at 2-3, value at 4-18.
std::string valorRps(const std::string& codigo, const std::string& valor) {
  return linha(18, {{1, "3"}, {2, codigo}, {4, valor}});
}
// The NFS-e line of a return record, for the RPS of that number and series.
std::string linhaNfse(const std::string& numeroNfse, const std::string& numeroRps, const std::string& serieRps,
                      const std::string& tomador, const std::string& descricao) {
  return linha(1628, {{1, "2"},
                      {2, "E"},
                      {7, numeroNfse},
                      {13, "20261216"},
                      {21, "101500"},
                      {27, "ABCD1234EFGH5678IJKL9012"},
                      {51, serieRps},
                      {55, numeroRps},
                      {65, "T"},
                      {66, "N"},
                      {108, tomador},
                      {629, descricao}});
}
std::string linhaServico() {
  return linha(95, {{1, "3"}, {2, "000003"}, {8, "Consultoria"}, {68, "000000107"}, {77, "000000000005000"}, {92, "0200"}});
}
// An other-value line of a return record: code at 2-3, value at 15-18.
std::string valorRetorno(const std::string& codigo, const std::string& valor) {
  return linha(18, {{1, "4"}, {2, codigo}, {15, valor}});
}
std::string arquivo(const std::vector<std::string>& linhas) {
  std::string r;
  for (const auto& l : linhas) r += l + "\r\n";
  return r;
}

const std::string kDescricaoDificil = "Peças & serviços <urgentes> em_obra";

// The remessa of the tests: two RPS, each with its other values ("vn" is no code; the later "01"
// wins), the second with an empty taker name.
std::string remessaBarueri() {
  return arquivo({"1HEADER",
                  linhaRps("0000000001", "A1  ", "Tomador Um", kDescricaoDificil),
                  valorRps("01", "000000000000100"),
                  valorRps("01", "000000000000111"),
                  valorRps("VN", "000000000000200"),
                  valorRps("vn", "000000000000999"),
                  linhaRps("0000000002", "A1  ", "Razão do RPS", "Serviço dois"),
                  valorRps("02", "000000000000300"),
                  "9TRAILER"});
}

class NFSeRemessaBarueri : public nfseprovedor::ProvedorSim {
 protected:
  void SetUp() override {
    RegistrarColecoesNFSe();
    iniciarProvedor({"BARUERISP"}, "TESTEBARUERISP");
  }

  std::string registro(TqbkModoImpressaoNFSe modo, const std::string& xml, const std::string& remessa = {}) {
    c.GetConfiguracoesImpressao().SetModoImpressao(modo);
    return executar("GerarRegisterXml", {{"XML", xml}, {"RpsLogEnvio", remessa}});
  }
};

// The texts an XPath selects in a register.
std::vector<std::string> textos(const std::string& xml, const std::string& xpath) {
  const fb::xml::Document doc = fb::xml::Document::parse(xml);
  std::vector<std::string> r;
  for (const auto& n : fb::xml::XPath(doc).select(xpath)) r.push_back(n.text());
  return r;
}

TEST_F(NFSeRemessaBarueri, TheRpsRegisterHasOneRecordPerRpsLineWithItsOtherValues) {
  const std::string x = registro(printRPS, remessaBarueri());
  golden("registros/rps.xml", x);
  const std::string d = "/Impressao/Registro/Rps/RemessaRPS/DadosRps";
  EXPECT_EQ(textos(x, d + "/NumeroRPS"), (std::vector<std::string>{"0000000001", "0000000002"}));
  EXPECT_EQ(textos(x, d + "/Servico/Valores/ValorIRRF"), (std::vector<std::string>{"000000000000111", ""}));
  EXPECT_EQ(textos(x, d + "/Servico/Valores/ValorVN"), (std::vector<std::string>{"000000000000200", ""}));
  EXPECT_EQ(textos(x, d + "/Servico/Valores/ValorPis"), (std::vector<std::string>{"", "000000000000300"}));
  EXPECT_EQ(textos(x, d + "/Servico/Valores/ValoCofins"), (std::vector<std::string>{"", ""}));
  // Values are copied as they stand, blanks kept; the accented name shifts nothing after it.
  EXPECT_EQ(textos(x, d + "/SerieRps").front(), "A1  ");
  EXPECT_EQ(textos(x, d + "/DadosTomador/RazaoSocialTomador").back(), fb::utf8Left("Razão do RPS" + std::string(60, ' '), 60));
  EXPECT_EQ(textos(x, d + "/DadosTomador/EnderecoTomador").back(), fb::utf8Left("Av. do Tomador" + std::string(75, ' '), 75));
  EXPECT_EQ(fb::trim(textos(x, d + "/Servico/DiscriminacaoServico").front()), kDescricaoDificil);
}

// One table of NFS-e prints: each return text with the remessa, the values it must print or the
// failure it must raise.
TEST_F(NFSeRemessaBarueri, TheNFSeRegisterMatchesEachNoteWithItsRps) {
  struct Caso {
    const char* nome;
    std::string retorno;
    std::vector<std::pair<std::string, std::vector<std::string>>> esperado;  // path under Nota, trimmed texts
    std::string erro;
  };
  const std::string n1 = linhaNfse("000123", "0000000001", "A1  ", "Tomador da Nota", kDescricaoDificil);
  const std::string n2 = linhaNfse("000124", "0000000002", "A1  ", "", "");
  const std::vector<Caso> casos = {
      {"two notes: service line and return values, the RPS's values over the return's",
       arquivo({"1HEADER", n1, linhaServico(), valorRetorno("01", "0001"), valorRetorno("02", "0002"), n2, "9TRAILER"}),
       {{"DadosNfse/NumeroNFSe", {"000123", "000124"}},
        {"DadosNfse/Servico/Valores/ValorIRRF", {"000000000000111", ""}},
        {"DadosNfse/Servico/Valores/ValorPis", {"0002", "000000000000300"}},
        {"DadosNfse/Servico/Valores/ValorVN", {"000000000000200", ""}},
        {"DadosNfse/Servico/DescricaoServico", {"Consultoria", ""}},
        {"DadosNfse/Servico/AliquotaServico", {"0200", ""}},
        {"DadosNfse/DadosTomador/RazaoSocialTomador", {"Tomador da Nota", "Razão do RPS"}},
        {"DadosNfse/Servico/DiscriminacaoServico", {kDescricaoDificil, "Serviço dois"}},
        {"DadosRps/DadosPrestador/CidadePrestador", {"Barueri", "Barueri"}}},
       ""},
      {"a note followed by the trailer: the service values from its RPS line",
       arquivo({"1HEADER", n2, "9TRAILER"}),
       {{"DadosNfse/Servico/QuantidadeServicoNFSe", {"000002"}},
        {"DadosNfse/Servico/CodigoServico", {"000000107"}},
        {"DadosNfse/Servico/ValorUnitarioServico", {"000000000015000"}},
        {"DadosNfse/IdentificacaoRps/NumeroRps", {"0000000002"}}},
       ""},
      {"one line: the record's lines joined with \"_\"",
       linhaNfse("000123", "0000000001", "A1  ", "T", "Sem sublinhado") + "_" + linhaServico() + "_" +
           valorRetorno("04", "0004"),
       {{"DadosNfse/NumeroNFSe", {"000123"}},
        {"DadosNfse/Servico/Valores/ValorCsll", {"0004"}},
        {"DadosNfse/Servico/DescricaoServico", {"Consultoria"}}},
       ""},
      {"no trailer: the last record closes at the end of the text",
       "1HEADER\r\n" + n1 + "\r\n" + n2,
       {{"DadosNfse/NumeroNFSe", {"000123", "000124"}}},
       ""},
      {"a note whose RPS the remessa does not hold",
       arquivo({"1HEADER", linhaNfse("000125", "0000000009", "B2  ", "X", "Y"), "9TRAILER"}),
       {},
       "Erro ao gerar impressão de Barueri: não foi possível encontrar o RPS: 0000000009 e Serie: B2   no arquivo de "
       "remessa."},
  };
  for (const auto& caso : casos) {
    SCOPED_TRACE(caso.nome);
    std::string x;
    const std::string erro = capturar([&] { x = registro(printNFSe, caso.retorno, "<![CDATA[" + remessaBarueri() + "]]>"); });
    EXPECT_EQ(erro, caso.erro);
    for (const auto& [caminho, valores] : caso.esperado) {
      std::vector<std::string> lidos;
      for (const auto& t : textos(x, "/Impressao/Registro/Nfse/Nota/" + caminho)) lidos.push_back(fb::trim(t));
      EXPECT_EQ(lidos, valores) << caminho;
    }
  }
  golden("registros/nfse.xml", registro(printNFSe, casos.front().retorno, remessaBarueri()));
}

// The registers load into the print datasets through the print object, the hard description
// intact in both.
TEST_F(NFSeRemessaBarueri, BothRegistersLoadIntoThePrintDatasets) {
  const fs::path mapping = home / "MappingBarueri.txt";
  nfsetest::gravar(mapping,
                   "[PrintXml_DadosNFSe]\n"
                   "NumeroNfse=/Nfse/Nota/DadosNfse/NumeroNFSe\n"
                   "DiscriminacaoServico=/Nfse/Nota/DadosNfse/Servico/DiscriminacaoServico\n"
                   "[PrintXml_DadosRPS]\n"
                   "NumeroRps=/Rps/RemessaRPS/DadosRps/NumeroRPS\n"
                   "DiscriminacaoServico=/Rps/RemessaRPS/DadosRps/Servico/DiscriminacaoServico\n"
                   "[PrintXml_Config]\nModoImpressao=\nNomeCidade=\n");
  c.SetMappingFileName(mapping.string());
  TqbkNfsePrint impressao(c);
  const std::string retorno = arquivo({"1HEADER", linhaNfse("000123", "0000000001", "A1  ", "T", kDescricaoDificil), "9T"});
  struct Modo {
    TqbkModoImpressaoNFSe modo;
    std::string documento, rps, dataset, numero, valorNumero;
  };
  for (const Modo& m : {Modo{printRPS, remessaBarueri(), "", "DadosRPS", "NumeroRps", "0000000001"},
                        Modo{printNFSe, retorno, remessaBarueri(), "DadosNFSe", "NumeroNfse", "000123"}}) {
    SCOPED_TRACE(m.dataset);
    c.GetConfiguracoesImpressao().SetModoImpressao(m.modo);
    impressao.CarregarXml(m.documento, m.rps);
    auto* h = impressao.ObterHandlerDataset(m.dataset);
    ASSERT_NE(h, nullptr);
    EXPECT_EQ(h->FieldByName(m.numero)->AsString(), m.valorNumero);
    EXPECT_EQ(fb::trim(h->FieldByName("DiscriminacaoServico")->AsString()), kDescricaoDificil);
  }
}

// The TX2 becomes the city's remessa through the city's mapping file (here one of XML shape), the
// line delimiter, in any case, replaced by the city's line-break string, by both TX2 commands.
TEST_F(NFSeRemessa, TheTx2BecomesTheCitysRemessaWithItsLineBreak) {
  const std::string tx2 = (nfsebase::Pasta("ABRASFRemessa") / "tx2/remessa.tx2").string();
  for (const auto& [cidade, quebra] : std::vector<std::pair<std::string, std::string>>{{"TESTEREM00", "|"},
                                                                                      {"TESTEREMQUEBRA", "#Q#"}}) {
    SCOPED_TRACE(cidade);
    c.SetCidade(cidade);
    c.CarregarConfiguracoesCidade();
    c.SetMappingFileName((home / "NFS/Esquemas/ABRASF/Mapping.txt").string());
    c.GetConfiguracoesImpressao().SetLineDelimiter("[QL]");
    for (const char* alias : {"GerarXMLPorTX2", "GerarXMLPorTX2_ViaProxy"}) {
      SCOPED_TRACE(alias);
      const std::string x = executar(alias, {{"ArquivoTX2", tx2}});
      EXPECT_EQ(textos(x, "//*[local-name()='Discriminacao']"),
                std::vector<std::string>{"Primeira linha" + quebra + "segunda linha" + quebra + "terceira"});
      if (cidade == "TESTEREM00" && std::string(alias) == "GerarXMLPorTX2") golden("respostas/remessa.xml", x);
    }
  }
  EXPECT_TRUE(requisicoes().empty());
}

// ---- TinusUP: the Tinus signers after the id correction, RPS prints only ---------------------------

class NFSeRemessaTinusUP : public nfseprovedor::ProvedorSim {
 protected:
  void SetUp() override {
    RegistrarColecoesNFSe();
    iniciarProvedor({"TinusUP"}, "TESTETINUSUP");
    // The city's downloaded mapping file: here the ABRASF one.
    c.SetMappingFileName((home / "NFS/Esquemas/ABRASF/Mapping.txt").string());
  }
};

TEST_F(NFSeRemessaTinusUP, SignsWithTheTinusSignersAfterItsIdCorrectionAndPrintsRpsOnly) {
  const std::vector<std::pair<std::string, std::string>> correcoes = {
      {"<a id=\"1\"><b id=\"2\"/></a>", "<a Id=\"1\"><b Id=\"2\"/></a>"},
      {"<a Id=\"1\" xid=\"2\" iD=\"3\"/>", "<a Id=\"1\" xid=\"2\" iD=\"3\"/>"},
      {"<a\tid=\"1\" id='2'/>", "<a\tid=\"1\" id='2'/>"},
  };
  for (const auto& [entrada, esperado] : correcoes) EXPECT_EQ(executar("CorrigirXml", {{"XML", entrada}}), esperado);
  EXPECT_NE(capturar([&] { executar("CorrigirXml", {{"XML", ""}}); }).find("XML"), std::string::npos);
  EXPECT_EQ(c.ExecutarComando("RetornaStringQuebraDeLinha"), "\r\n");

  // The city's remessa lot writes "id": both signing aliases correct it and sign each RPS and the lot.
  const std::string lote =
      fb::replaceAll(proxy.GerarXMLPorTX2(nfsebase::Fixture("ABRASF", "tx2/dois-rps.tx2"), ""), " Id=\"", " id=\"");
  for (const char* alias : {"AssinarXML", "AssinarXML_ViaProxy"}) {
    SCOPED_TRACE(alias);
    const std::string assinado = executar(alias, {{"XML", lote}});
    EXPECT_EQ(assinado.find(" id=\""), std::string::npos) << assinado;
    std::size_t assinaturas = 0;
    EXPECT_EQ(nfsetest::FalhasDeAssinatura(tmp / "lote.xml", assinado, {"InfRps", "LoteRps"}, &assinaturas), "");
    EXPECT_EQ(assinaturas, 3u);
  }
  EXPECT_EQ(capturar([&] { c.ExecutarComando("EnviarLoteRPS"); }), abrasfremessa::MensagemEnvio("TESTETINUSUP"));

  c.GetConfiguracoesImpressao().SetModoImpressao(printNFSe);
  try {
    executar("GerarRegisterXml", {{"XML", lote}, {"RpsLogEnvio", lote}});
    ADD_FAILURE() << "the NFS-e register was built";
  } catch (const EqbkNFSeOperacaoIndisponivelException& e) {
    EXPECT_STREQ(e.what(), tinusup::kImpressaoNFSeIndisponivel);
  }
  c.GetConfiguracoesImpressao().SetModoImpressao(printRPS);
  const std::string registro = executar("GerarRegisterXml", {{"XML", executar("AssinarXML", {{"XML", lote}})}});
  EXPECT_EQ(textos(registro, "//*[local-name()='Registro']/*[local-name()='Rps']//*[local-name()='IdentificacaoRps']/"
                             "*[local-name()='Numero']"),
            (std::vector<std::string>{"1", "2"}))
      << registro;
  EXPECT_TRUE(requisicoes().empty());
}

}  // namespace
