// The "El" collection against the stand-in (tests/nfse/provedores/El/): the lot, given back
// unsigned by the signer, inside the provider's request with its password, the protocol and pointer files, the print register of a
// two-note reply, the queries, both cancellation forms and the refusals.
//
// The "EL20" collection against the stand-in (tests/nfse/provedores/EL20/): the synchronous lot
// generated from TX2, sent unsigned under the synchronous action and checked by the 2.02 schema,
// its pointer files and print register; a lot with repeated RPS numbers refused before the send;
// the unsigned cancellation; the delimiter of the generation; the refusals made before anything
// is sent.
#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include "common/Text.h"
#include "fiscal/nfse/providers/qbkEL20Collection.h"
#include "fiscal/nfse/providers/qbkElCollection.h"
#include "fiscal/nfse/qbkNFSeColecoes.h"
#include "tests/common/MensagemExcecao.h"
#include "tests/nfse/NFSeProvedorTeste.h"

using namespace fb::nfse;

namespace {

// ---- El ----------------------------------------------------------------------------------------------

// A password that XML must escape.
const std::string kSenha = "s&3n<ha>";
// The same password as it must look inside XML: the ampersand and both angle brackets become
// entities. The tests look for both forms.
const std::string kSenhaXml = "s&amp;3n&lt;ha&gt;";

// Fixture for El. It starts in production because this city has no homologation server, and a send
// under that environment is refused before it leaves.
class NFSeEl : public nfseprovedor::ProvedorSim {
 protected:
  void SetUp() override {
    static std::once_flag feito;
    std::call_once(feito, [] { RegistrarColecoesNFSe(); });
    iniciarProvedor({"El"}, "TESTEEL");
    c.SetAmbiente(akProducao);
  }
  // Lot 17 with RPS 5 (Consultoria) and 6 (Suporte). The provider block is inserted as given, so
  // an empty string makes a lot without a CNPJ.
  std::string lote(const std::string& prestador) {
    return "<LoteRps><NumeroLote>17</NumeroLote>" + prestador +
           "<ListaRps><Rps><IdentificacaoRps><Numero>5</Numero></IdentificacaoRps><Descricao>Consultoria</Descricao>"
           "</Rps><Rps><IdentificacaoRps><Numero>6</Numero></IdentificacaoRps><Descricao>Suporte</Descricao></Rps>"
           "</ListaRps></LoteRps>";
  }
  // The usual lot, with the component's own CNPJ as provider; the pointer files are expected under
  // that same CNPJ.
  std::string lote() {
    return lote("<IdentificacaoPrestador><CpfCnpj>" + c.GetCNPJ() + "</CpfCnpj></IdentificacaoPrestador>");
  }
  // Body of the latest request. It needs at least one request, since back() on an empty list is
  // undefined.
  std::string corpo() { return requisicoes().back().corpo; }
};

// Send, pointer files and print register in one chain: the register can join notes to their RPS
// only because the send before it wrote the pointers.
TEST_F(NFSeEl, SendsTheLotWithThePasswordAndPrintsEachNoteWithItsOwnRps) {
  // El signs nothing: signing through the proxy gives the lot back as it came.
  EXPECT_EQ(proxy.Assinar(lote(), ""), lote());
  cenario("[servico:enviarLoteRps]\nmensagem=El/protocolo.xml\n");
  // Without a header asked for, the result is the bare protocol of the reply.
  EXPECT_EQ(proxy.Enviar(lote(), "Senha=" + kSenha), "9876");
  const auto reqs = requisicoes();
  // Fatal, because reqs[0] is read next.
  ASSERT_EQ(reqs.size(), 1u);
  EXPECT_EQ(reqs[0].raiz, "enviarLoteRps");
  golden("requisicoes/enviar_lote.xml", reqs[0].corpo);
  EXPECT_NE(reqs[0].corpo.find("<senha>" + kSenhaXml + "</senha>"), std::string::npos);
  // The log is named by the lot number; one pointer file per RPS names it.
  const std::string log = c.GetUltimoLogEnvio();
  EXPECT_NE(std::filesystem::path(log).filename().string().find("_17_"), std::string::npos) << log;
  EXPECT_EQ(arquivosPonteiro(),
            (std::set<std::string>{c.GetCNPJ() + "_5.txt", c.GetCNPJ() + "_6.txt"}));
  // A pointer file contains the path of the send log, so the print step can go from CNPJ and RPS
  // number to the XML that was sent. The trim drops white space around the path.
  EXPECT_EQ(fb::trim(fb::readFile(fb::engine::ArquivoPonteiro(c.GetDiretorioXmlImpressao(),
                                                               el::PartesChaveEl(c.GetCNPJ(), "6")))),
            log);

  c.GetConfiguracoesImpressao().SetModoImpressao(printNFSe);
  // The notes come from a stored reply and RpsLogEnvio is empty, so each RPS has to be found by
  // its key.
  const std::string registro = executar(
      "GerarRegisterXml", {{"XML", fb::readFile(nfsebase::Pasta("El") / "retornos" / "duas-notas.xml")}, {"RpsLogEnvio", ""}});
  const auto primeiro = registro.find("<Registro>");
  const auto segundo = registro.find("<Registro>", primeiro + 1);
  // Fatal, since substr called with npos as its start would throw.
  ASSERT_NE(segundo, std::string::npos) << registro;
  // The register is cut at its second Registro: a is the part of the first note, b that of the
  // second.
  const std::string a = registro.substr(primeiro, segundo - primeiro);
  const std::string b = registro.substr(segundo);
  EXPECT_NE(a.find("<Numero>5</Numero>"), std::string::npos) << registro;
  EXPECT_NE(a.find("Consultoria"), std::string::npos) << registro;
  EXPECT_NE(b.find("<Numero>6</Numero>"), std::string::npos) << registro;
  // Consultoria describes RPS 5. Its absence here shows that the second note did not get the RPS
  // of the first.
  EXPECT_EQ(b.find("Consultoria"), std::string::npos) << registro;
  // The service's own element names must be gone from the register, replaced by the names used for
  // printing.
  EXPECT_EQ(registro.find("notasFiscais"), std::string::npos) << registro;
  EXPECT_EQ(registro.find("nfeRpsNotaFiscal"), std::string::npos) << registro;
  // A number holding a quote selects nothing.
  const std::string aspas = executar(
      "GerarRegisterXml", {{"XML", fb::readFile(nfsebase::Pasta("El") / "retornos" / "nota-aspas.xml")}, {"RpsLogEnvio", ""}});
  EXPECT_EQ(aspas.find("<Numero>"), std::string::npos) << aspas;
  // Searched raw and escaped, because the request itself carries the escaped form.
  SemSegredos({kSenha, kSenhaXml}, {kSenhaXml});
}

// Once the city has accepted the lot, a failure in the local bookkeeping must not look like a
// failed send, or the caller might send it again.
TEST_F(NFSeEl, APointerFailureAfterAnAcceptedLotIsLoggedNotRaised) {
  cenario("[servico:enviarLoteRps]\nmensagem=El/protocolo.xml\n");
  // The lot has no provider, so no key can be built, yet the protocol is still returned.
  EXPECT_EQ(proxy.Enviar(lote(""), "Senha=x"), "9876");
  EXPECT_TRUE(arquivosPonteiro().empty());
  EXPECT_NE(fb::readFile(home / "LogErro" / "nfse_exception.log")
                .find("não foi possível encontrar o CNPJ do Prestador no XML de envio"),
            std::string::npos);
  // Without a protocol: "-1;" and no pointer file.
  cenario("[servico:enviarLoteRps]\nmensagem=El/protocolo-zero.xml\n");
  const std::string r = proxy.Enviar(lote(), "Senha=x");
  // Here the lot is complete, so the missing pointer files are due to the reply without a protocol
  // and not to the lot.
  EXPECT_EQ(r, "-1;" + c.GetUltimoLogResposta());
  EXPECT_TRUE(arquivosPonteiro().empty());
}

TEST_F(NFSeEl, TheUsualFailuresOfTheSend) {
  nfseprovedor::OpcoesCenarios o;
  o.alias = "EnviarLoteRPS";
  // Section of the scenario that answers the lot operation, as in the tests above.
  o.secao = "servico:enviarLoteRps";
  // A SOAP fault has no protocol: "-1;" and its reply log, as the base's send answers.
  o.substituidos[nfseprovedor::Cenario::FalhaSoap] = [](const std::string& r) {
    EXPECT_TRUE(fb::startsWith(r, "-1;")) << r;
  };
  CenariosPadrao([&] { return proxy.Enviar(lote(), "Senha=x"); }, o);
}

// One stored reply serves all the calls, since what is under test is the requests they build.
TEST_F(NFSeEl, QueriesAndCancellations) {
  cenario("[padrao]\nmensagem=El/duas-notas.xml\n");
  proxy.ConsultarLote("9876", "");
  EXPECT_EQ(requisicoes().back().raiz, "consultarLoteRps");
  golden("requisicoes/consultar_lote.xml", corpo());
  // Same protocol as the lot query, but a different operation, so its request has a golden file of
  // its own.
  executar("ConsultarSituacaoLoteRPS", {{"Protocolo", "9876"}});
  golden("requisicoes/consultar_situacao.xml", corpo());
  proxy.ConsultarNFSePorRPS("5", "A", "1", "");
  golden("requisicoes/consultar_nfse_rps.xml", corpo());
  // All the filters are filled, so the golden file shows where each one goes.
  executar("ConsultarNFSeServicoPrestado", {{"NumeroNFSe", "101"},
                                            {"DataInicial", "2024-01-01"},
                                            {"DataFinal", "2024-01-31"},
                                            {"TomadorCPFCNPJ", "98765432000198"},
                                            {"IntermediarioCPFCNPJ", "12345678909"}});
  golden("requisicoes/consultar_nfse.xml", corpo());
  // One date alone: no period, and no default dates.
  executar("ConsultarNFSeServicoPrestado", {{"NumeroNFSe", ""},
                                            {"DataInicial", "2024-01-01"},
                                            {"DataFinal", ""},
                                            {"TomadorCPFCNPJ", ""},
                                            {"IntermediarioCPFCNPJ", ""}});
  // The closing tag follows the provider at once, so neither the single date nor the empty filters
  // left an element behind.
  EXPECT_NE(corpo().find("<identificacaoPrestador>" + c.GetCNPJ() + "</identificacaoPrestador></consultarNfse>"),
            std::string::npos)
      << corpo();

  proxy.CancelarNota("7781", "Senha=" + kSenha + ";MotivoCancelamento=Emissão em duplicidade");
  golden("requisicoes/cancelar_motivo.xml", corpo());
  // With neither password nor reason the cancellation takes its other form, hence a second golden
  // file.
  proxy.CancelarNota("7781", "");
  golden("requisicoes/cancelar.xml", corpo());
  // A reason alone takes the form with the password, empty.
  proxy.CancelarNota("7781", "MotivoCancelamento=Erro");
  EXPECT_NE(corpo().find("<senha></senha><numeroNfse>7781</numeroNfse><motivoCancelamento>Erro</motivoCancelamento>"),
            std::string::npos)
      << corpo();
  SemSegredos({kSenha, kSenhaXml}, {kSenhaXml});
}

TEST_F(NFSeEl, EdgeCasesOfTheSmallSteps) {
  // The command comes back under a more general type, and the cast reaches the members of El's own
  // send. The pointer is not deleted here.
  auto* envio = dynamic_cast<el::TqbkEnviarLoteRPSEl*>(c.ObterComando("EnviarLoteRPS"));
  ASSERT_NE(envio, nullptr);
  struct Identificador {
    const char* caso;
    std::string requisicao;
    std::string esperado;
  };
  // The number is read from the lot as escaped text inside xml. A lot given there as real
  // elements, or no lot, yields an empty identifier and no error.
  for (const auto& k : std::vector<Identificador>{
           {"escaped", "<xml>&lt;LoteRps&gt;&lt;NumeroLote&gt;17&lt;/NumeroLote&gt;</xml>", "17"},
           {"not escaped", "<xml><LoteRps><NumeroLote>17</NumeroLote></LoteRps></xml>", ""},
           {"no number", "<xml/>", ""},
       }) {
    SCOPED_TRACE(k.caso);
    EXPECT_EQ(envio->ObterIdentificadorEnvio(k.requisicao), k.esperado);
  }
  // The keys of a lot sent escaped or not, and of the service's own envelope around it.
  std::vector<std::string> chaves;
  // The lot sits escaped inside another document whose declaration says utf-16 although the string
  // is UTF-8. The keys must still be found.
  envio->ObterChavesRps("<?xml version=\"1.0\" encoding=\"utf-16\"?><a><xml>" + EscaparXml(lote()) + "</xml></a>", chaves);
  EXPECT_EQ(chaves, (std::vector<std::string>{c.GetCNPJ() + "_5", c.GetCNPJ() + "_6"}));
  envio->ObterChavesRps(lote(), chaves);
  // The vector still held two keys from the call before. Two and not four shows that the call does
  // not add to what it is given.
  EXPECT_EQ(chaves.size(), 2u);

  // "CorrigirCaracteresXml" takes its XML as text, never as a file name.
  const std::filesystem::path arquivo = home / "rps.xml";
  // The file exists and holds valid XML, so reading it by mistake would give a non-empty result
  // and fail the case.
  fb::writeFileAtomic(arquivo, "<Rps><Numero>5</Numero></Rps>");
  struct Correcao {
    const char* caso;
    std::string xml;
    std::string esperado;
  };
  // Text that cannot be made into XML gives an empty string, not an exception. The repaired case
  // is judged by being valid XML, so its expected value is not used.
  for (const auto& k : std::vector<Correcao>{
           {"escaped tags repaired", "<Nfse><RazaoSocial>&lt;b&gt;ACME&lt;/b&gt;</RazaoSocial></Nfse>", ""},
           {"a file name is text", arquivo.string(), ""},
           {"not XML after correction", "<Nfse><Descricao>x</Nfse>", ""},
       }) {
    SCOPED_TRACE(k.caso);
    const std::string r = executar("CorrigirCaracteresXml", {{"XML", k.xml}});
    if (std::string(k.caso) == "escaped tags repaired")
      EXPECT_TRUE(fb::engine::IsValidXml(r)) << r;
    else
      EXPECT_EQ(r, k.esperado);
  }
}

TEST_F(NFSeEl, RefusesBeforeAnythingIsSent) {
  struct Caso {
    const char* nome;
    std::function<void()> f;
    std::string mensagem;
  };
  // The first case leaves the component in homologation, and the second then runs under it and
  // must still name the synchronous send as the reason.
  const std::vector<Caso> casos = {
      {"homologation", [&] { c.SetAmbiente(akHomologacao); proxy.Enviar(lote(), "Senha=x"); },
       "Não existem servidores de Homologação para esse município.\r\n"
       "Para testar a comunicação, utilize as seguintes configurações:\r\n"
       "Componente NFSe: Ambiente=1 ou NFSe.Ambiente = akProducao"},
      {"synchronous send", [&] { proxy.EnviarSincrono(lote(), "Senha=x"); },
       "Envio Síncrono de NFS-e não disponível para este padrão"},
  };
  for (const auto& k : casos) {
    SCOPED_TRACE(k.nome);
    EXPECT_EQ(capturar(k.f), k.mensagem);
  }
  // Back to production, so that the missing password is the one thing left to refuse.
  c.SetAmbiente(akProducao);
  EXPECT_NE(capturar([&] { proxy.Enviar(lote(), ""); }).find("Senha"), std::string::npos);
  // Covers the table and the send without a password together.
  EXPECT_TRUE(requisicoes().empty());
}

// ---- EL20 ---------------------------------------------------------------------------------------------

const std::string kSoapUri = "http://nfse.abrasf.org.br";

// Fixture for EL20. It also loads the ABRASF22 material, since the TX2 files the lots are
// generated from come from that folder.
class NFSeEL20 : public nfseprovedor::ProvedorSim {
 protected:
  void SetUp() override {
    static std::once_flag feito;
    std::call_once(feito, [] { RegistrarColecoesNFSe(); });
    iniciarProvedor({"EL20", "ABRASF22"}, "TESTEEL20");
  }
  static std::string tx2(const std::string& nome) {
    return (nfsebase::Pasta("ABRASF22") / "tx2" / (nome + ".tx2")).string();
  }
  // A lot of two RPS, numbered 1 and 2, synchronous by default because this provider refuses to
  // generate the asynchronous form. Signing changes nothing here, as the first test below shows.
  std::string lote(const std::string& extras = "EnvioSincrono=true") {
    return proxy.Assinar(proxy.GerarXMLPorTX2(tx2("dois-rps"), extras), "");
  }
  // The first complaint of the 2.02 schema about the message of a request's nfseDadosMsg.
  static std::string erroEsquema(const std::string& corpo) {
    // The content of nfseDadosMsg is taken out of the envelope and parsed as a document of its
    // own, as the schema describes the message and not the envelope. An empty result means it is
    // valid.
    return nfseprovedor::ErroEsquema(fb::xml::Document::parse(nfseprovedor::ConteudoDoElemento(corpo, "nfseDadosMsg")),
                                     "nfse/ABRASF/2.02/nfse v202.xsd");
  }
  // Reads the parameter stored in the send command. The command outlives a call, so a value left
  // at true would turn the next lot into a synchronous one; the tests check it after success,
  // failure and refusal.
  bool envioSincronoLigado() {
    return fb::iequals(c.ObterComando("EnviarLoteRPS")->Parametros().GetValue("EnvioSincrono"), "true");
  }
};

TEST_F(NFSeEL20, SendsTheSynchronousLotUnsignedAndPrintsEachNoteWithItsRps) {
  // Name and value are written in mixed case to show that neither is case sensitive.
  const std::string gerado = proxy.GerarXMLPorTX2(tx2("dois-rps"), "envioSINCRONO=TRUE");
  // Signing must be harmless here: the text comes back identical and, as checked below, without a
  // signature.
  EXPECT_EQ(proxy.Assinar(gerado, ""), gerado);
  EXPECT_EQ(fb::xml::Document::parse(gerado).root().localName(), "EnviarLoteRpsSincronoEnvio");
  EXPECT_EQ(gerado.find("Signature"), std::string::npos);

  const std::string r = proxy.EnviarSincrono(gerado, "Cabecalho=true");
  // The answer must begin with this header, and the test stops otherwise, because the steps below
  // need an accepted lot.
  ASSERT_EQ(r.rfind("<EnviarLoteSincrono><Header><TipoRetorno>LoteNotas</TipoRetorno>", 0), 0u) << r;
  const auto reqs = requisicoes();
  ASSERT_EQ(reqs.size(), 1u);
  EXPECT_EQ(reqs[0].raiz, "EnviarLoteRpsSincronoEnvio");
  EXPECT_EQ(reqs[0].acao, kSoapUri + "/RecepcionarLoteRpsSincrono");
  golden("requisicoes/enviar_sincrono.xml", reqs[0].corpo);
  EXPECT_EQ(erroEsquema(reqs[0].corpo), "");
  // The synchronous send turned the parameter on for its own call, and it must be off again once
  // the call returns.
  EXPECT_FALSE(envioSincronoLigado());

  // One pointer file per RPS, keyed as the register reads them.
  EXPECT_EQ(arquivosPonteiro(), (std::set<std::string>{"11222333000181_1_A1_1.txt", "11222333000181_2_A1_1.txt"}));
  c.GetConfiguracoesImpressao().SetModoImpressao(printNFSe);
  // The register takes the reply as the send returned it, header included.
  const std::string registro = executar("GerarRegisterXml", {{"XML", r}, {"RpsLogEnvio", ""}});
  const auto primeiro = registro.find("<Registro>");
  const auto segundo = registro.find("<Registro>", primeiro + 1);
  // Fatal, because the halves are cut at this position below.
  ASSERT_NE(segundo, std::string::npos) << registro;
  EXPECT_NE(registro.substr(primeiro, segundo - primeiro).find("<Numero>1</Numero>"), std::string::npos)
      << registro;
  EXPECT_NE(registro.substr(segundo).find("<Numero>2</Numero>"), std::string::npos) << registro;

  // The action of the lot kind is the synchronous operation's too.
  executar("EnviarLoteRPS", {{"XML", gerado}, {"EnvioSincrono", "false"}});
  EXPECT_EQ(requisicoes().back().acao, kSoapUri + "/RecepcionarLoteRpsSincrono");
}

// Whatever ends the send, an error code returned or an exception raised, the synchronous mode must
// not stay on for the next call.
TEST_F(NFSeEL20, AnErrorCodeOrAFailureLeavesTheNextLotAsALot) {
  const std::string gerado = lote();
  cenario("[padrao]\nmensagem=EL20/erro.xml\n");
  const std::string r = proxy.EnviarSincrono(gerado, "");
  EXPECT_EQ(r, "-1;" + c.GetUltimoLogResposta());
  // An error reply means the lot has no notes, so no pointer file may lead to it.
  EXPECT_TRUE(arquivosPonteiro().empty());
  EXPECT_FALSE(envioSincronoLigado());

  // Clears the error reply, so that the standard scenarios do not start from it.
  cenario("");
  nfseprovedor::OpcoesCenarios o;
  o.alias = "EnviarLoteRPS";
  CenariosPadrao([&] { return proxy.EnviarSincrono(gerado, ""); }, o);
  EXPECT_FALSE(envioSincronoLigado());
}

TEST_F(NFSeEL20, RefusesARepeatedRpsNumberBeforeSending) {
  const std::string gerado = lote();
  // Three RPS numbered 1, 2 and 1: the third repeats the first.
  const auto fim = gerado.find("</ListaRps>");
  // The search starts at ListaRps so that the outer Rps of the first declaration is found.
  const auto inicio = gerado.find("<Rps>", gerado.find("<ListaRps>"));
  // The declaration holds an inner Rps whose closing tag comes earlier, so the end is searched by
  // both closing tags together. A plain search for the Rps tag would cut the block short.
  const std::string fimRps = "</InfDeclaracaoPrestacaoServico></Rps>";
  const auto fimPrimeiro = gerado.find(fimRps, inicio) + fimRps.size();
  std::string repetido = gerado;
  // The positions were measured in gerado and stay valid because repetido is still an identical
  // copy. The first RPS is added behind the last one, so the repeated numbers are not neighbours.
  repetido.insert(fim, gerado.substr(inicio, fimPrimeiro - inicio));
  EXPECT_EQ(capturar([&] { proxy.EnviarSincrono(repetido, ""); }),
            "O XML de Envio possui mais de um RPS com o mesmo número informado.");
  EXPECT_TRUE(requisicoes().empty());
  // The refusal too must leave the synchronous mode off.
  EXPECT_FALSE(envioSincronoLigado());

  // The other side of the rule, called directly: two different numbers pass, and so does a list
  // with a single RPS.
  EXPECT_NO_THROW(el20::RecusarRpsRepetidos(gerado));
  const std::string umRps =
      "<EnviarLoteRpsSincronoEnvio><LoteRps><ListaRps><Rps><InfDeclaracaoPrestacaoServico><Rps><IdentificacaoRps>"
      "<Numero>1</Numero></IdentificacaoRps></Rps></InfDeclaracaoPrestacaoServico></Rps></ListaRps></LoteRps>"
      "</EnviarLoteRpsSincronoEnvio>";
  EXPECT_NO_THROW(el20::RecusarRpsRepetidos(umRps));
}

TEST_F(NFSeEL20, CancelsUnsignedWithFiveValues) {
  // The request goes out without a signature, and its golden file and the schema check fix its
  // form.
  const std::string r = proxy.CancelarNota("7781", "CodigoCancelamento=0");
  const auto reqs = requisicoes();
  ASSERT_EQ(reqs.size(), 1u);
  EXPECT_EQ(reqs[0].raiz, "CancelarNfseEnvio");
  EXPECT_EQ(reqs[0].corpo.find("Signature"), std::string::npos);
  golden("requisicoes/cancelar_nfse.xml", reqs[0].corpo);
  EXPECT_EQ(erroEsquema(reqs[0].corpo), "");
  EXPECT_NE(r.find("CancelarNfseResposta"), std::string::npos) << r;

  // A refusal's reasons come from its ListaMensagemRetorno.
  cenario("[padrao]\nmensagem=EL20/cancelamento-recusado.xml\n");
  // With the header asked for, a refusal is returned as data, with Cancelada false and the city's
  // reason in Obs, and does not raise.
  const std::string recusado = proxy.CancelarNota("7781", "Cabecalho=true");
  EXPECT_NE(recusado.find("<Cancelada>false</Cancelada><Obs>NFS-e já cancelada.</Obs>"), std::string::npos)
      << recusado;
}

TEST_F(NFSeEL20, SmallCommandsAndTheDelimiterOfTheGeneration) {
  // The delimiter stands before the first RPS, between the two and after the last, so a caller can
  // split the list and get each RPS whole.
  const std::string delimitado = proxy.GerarXMLPorTX2(tx2("dois-rps"), "EnvioSincrono=true;Delimitador=|QL|");
  EXPECT_NE(delimitado.find("<ListaRps>|QL|<Rps>"), std::string::npos) << delimitado;
  EXPECT_NE(delimitado.find("</Rps>|QL|<Rps>"), std::string::npos) << delimitado;
  EXPECT_NE(delimitado.find("</Rps>|QL|</ListaRps>"), std::string::npos) << delimitado;
  EXPECT_EQ(c.ExecutarComando("RetornaStringQuebraDeLinha"), "&#xd;");
  // The CDATA wrapper is taken off, the entity already there is kept and the bare ampersand is
  // escaped, so nothing is escaped twice.
  EXPECT_EQ(executar("CorrigirCaracteresXml", {{"XML", "<![CDATA[<a>P &amp; D & C</a>]]>"}}),
            "<a>P &amp; D &amp; C</a>");
  // The RPS road of the register: a lot's RPS, or the Rps of one declaration.
  c.GetConfiguracoesImpressao().SetModoImpressao(printRPS);
  // The delimiters are still in the text, and the register must find the RPS in spite of them.
  const std::string rps = executar("GerarRegisterXml", {{"XML", delimitado}, {"RpsLogEnvio", ""}});
  EXPECT_NE(rps.find("<Numero>2</Numero>"), std::string::npos) << rps;
  const std::string um = executar(
      "GerarRegisterXml",
      {{"XML", "<GerarNfseEnvio><Rps><InfDeclaracaoPrestacaoServico><Rps><IdentificacaoRps><Numero>5</Numero>"
               "</IdentificacaoRps></Rps></InfDeclaracaoPrestacaoServico></Rps></GerarNfseEnvio>"},
       {"RpsLogEnvio", ""}});
  EXPECT_NE(um.find("<Numero>5</Numero>"), std::string::npos) << um;
  // In this mode an XML without an RPS raises, instead of giving an empty register.
  EXPECT_EQ(capturar([&] { executar("GerarRegisterXml", {{"XML", "<x/>"}, {"RpsLogEnvio", ""}}); }),
            "Não foi possível encontrar RPS na lista");
}

TEST_F(NFSeEL20, RefusesBeforeAnythingIsSent) {
  struct Caso {
    const char* nome;
    std::function<void()> f;
    std::string mensagem;
  };
  // The last case passes no EnvioSincrono, which counts as asking for the asynchronous form. The
  // two queries share one text because the city does not offer either operation.
  const std::vector<Caso> casos = {
      {"asynchronous send", [&] { proxy.Enviar("<EnviarLoteRpsEnvio/>", ""); },
       "Envio Assíncrono de NFS-e não disponível para o padrão EL20"},
      {"lot query", [&] { proxy.ConsultarLote("1", ""); }, "Essa operação não é suportada para esta cidade."},
      {"note query", [&] { proxy.ConsultarNota("1", ""); }, "Essa operação não é suportada para esta cidade."},
      {"asynchronous generation", [&] { proxy.GerarXMLPorTX2(tx2("dois-rps"), ""); },
       "Geração de Xml Assíncrono não suportado para EL20, utilize o modo Síncrono."},
  };
  for (const auto& k : casos) {
    SCOPED_TRACE(k.nome);
    EXPECT_EQ(capturar(k.f), k.mensagem);
  }
  // Checked once after the loop, so a request made by any of the cases would fail it.
  EXPECT_TRUE(requisicoes().empty());
}

}  // namespace
