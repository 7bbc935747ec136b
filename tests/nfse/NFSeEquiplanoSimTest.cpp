// The "EQUIPLANO" collection against the stand-in (tests/nfse/provedores/EQUIPLANO/): the lot from
// TX2 with the "es" prefix, signed whole, sent unsigned again in its operation and pointed to RPS
// by RPS under the company's own CNPJ; the five inner orders signed whole with the city's
// IdEntidade; the lot query's header and the cancellation's answer; the schema check before the
// send; the values the commands default and refuse; the print registers.
#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <mutex>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "common/Text.h"
#include "fiscal/engine/qbkNFSeXmlUtils.h"
#include "fiscal/nfse/providers/qbkEquiplanoCollection.h"
#include "fiscal/nfse/qbkNFSeColecoes.h"
#include "fiscal/nfse/qbkNFSeConverterAdapter.h"
#include "tests/nfse/NFSeAssinaturaTeste.h"
#include "tests/nfse/NFSeCabecalhoTeste.h"
#include "tests/nfse/NFSeProvedorTeste.h"
#include "tests/platform/TestPki.h"

using namespace fb::nfse;
namespace nb = nfsebase;
namespace fs = std::filesystem;

namespace nfse_equiplano_teste {

// The same name selects the fixture folder, the listed aliases and the collection started in
// SetUp, so all three change together.
const char* const kPasta = "EQUIPLANO";
using nfseprovedor::Parametros;
// Differs from testpki::kCnpjEmpresa, so a pointer file's name tells which company it was written
// for.
const std::string kCnpjOutra = "99888777000166";

// Matching on the local name lets callers ignore the "es" prefix and any default namespace. The
// result of LerValorXPath is dropped and v starts empty, so a missing element and an empty one
// both come back as ""; the tables below use "" to mean absent.
std::string valor(const std::string& xml, const std::string& nome) {
  std::string v;
  LerValorXPath(xml, "//*[local-name()=\"" + nome + "\"]", v);
  return v;
}

// The order a request carried: the first element of its "pedido".
std::string pedido(const std::string& corpo) { return nfseprovedor::ConteudoDoElemento(corpo, "pedido"); }

// The register without the line breaks its normalisation writes between elements.
std::string umaLinha(const std::string& xml) { return fb::replaceAll(fb::replaceAll(xml, "\r", ""), "\n", ""); }

// Builds the expected file name: 99888777000166 and 101 give "99888777000166_101_1.txt". The last
// part is fixed at 1, the nrEmissorRps value that the lot's RPS carry.
std::string ponteiro(const std::string& cnpj, const std::string& rps) { return cnpj + "_" + rps + "_1.txt"; }

// Starts the provider with its test city for each test. A test usually picks the reply with
// responder, sends through the inherited proxy and then reads requisicoes() or the pointer folder;
// the helpers keep no state of their own.
class NFSeEquiplano : public nfseprovedor::ProvedorSim {
 protected:
  void SetUp() override {
    // SetUp runs once per test but the registration is process-wide, so the flag lets only the
    // first test perform it.
    static std::once_flag feito;
    std::call_once(feito, [] { RegistrarColecoesNFSe(); });
    iniciarProvedor({kPasta}, "TESTEEQUIPLANO");
    c.SetAmbiente(akHomologacao);
    c.SetInscricaoMunicipal("4546565");
    // Accents must survive generation: the first test expects "Manutenção mensal" unchanged in the
    // lot.
    c.SetRemoverAcentos(false);
    // Loaded last because the servers file is keyed by environment and city, so the environment
    // has to be set before the city's settings are read.
    c.CarregarConfiguracoesCidade();
  }
  // The reply is tied to the root element of the request. For example, "esCancelarNfseEnvio" with
  // "cancelamento-sucesso.xml" yields the section "[servico:esCancelarNfseEnvio]" and the line
  // "mensagem=EQUIPLANO/cancelamento-sucesso.xml".
  void responder(const std::string& raiz, const std::string& arquivo) {
    cenario("[servico:" + raiz + "]\nmensagem=EQUIPLANO/" + arquivo + "\n");
  }
  // Gives the lot with RPS 101 and 102, generated first and signed last, since any later change to
  // the text would no longer match its signature.
  std::string loteAssinado() {
    return proxy.Assinar(proxy.GerarXMLPorTX2(nb::Fixture(kPasta, "tx2/dois-rps.tx2"), ""), "");
  }
  // The pointer checks compare the whole folder, so files from an earlier send must go first. With
  // the error code, a folder that does not exist yet gives an empty loop instead of an exception;
  // fs::remove still uses its throwing form.
  void limparPonteiros() {
    std::error_code ec;
    for (const auto& f : fs::directory_iterator(fb::engine::PastaPonteirosRps(TqbkCustomNFSe::DiretorioXmlImpressaoAtual()), ec))
      fs::remove(f.path());
  }
};

// Four sends follow one another on the same component: accepted, accepted for another company,
// answered without a number, and accepted with an RPS that cannot be pointed to. Their order
// matters, because each pointer check assumes what the previous step left in the folder.
TEST_F(NFSeEquiplano, TheTx2LotLeavesWithTheEsPrefixSignedWholeAndIsPointedToUnderTheCompanysCnpj) {
  // The aliases listed for the test folder, joined by commas, must equal the collection's own
  // list, order included; a command added on one side only fails here.
  EXPECT_EQ(fb::join(nb::ApelidosListados(nb::Pasta(kPasta)), ","), c.ObterColecao()->GetItems().ObterApelidos());
  const std::string gerado = proxy.GerarXMLPorTX2(nb::Fixture(kPasta, "tx2/dois-rps.tx2"), "");
  // The opening tag is matched without its closing bracket, so further attributes may follow the
  // namespace.
  EXPECT_NE(gerado.find("<es:enviarLoteRpsEnvio xmlns:es=\"" + std::string(equiplano::kNamespaceEquiplano) + "\""),
            std::string::npos)
      << gerado;
  EXPECT_NE(gerado.find("</es:enviarLoteRpsEnvio>"), std::string::npos);
  EXPECT_NE(gerado.find("<dsDiscriminacaoServico>Manutenção mensal\r\nsegunda linha</dsDiscriminacaoServico>"),
            std::string::npos)
      << "the TX2's \"|\" as the provider's line break: " << gerado;

  const std::string assinado = proxy.Assinar(gerado, "");
  // Counted apart from the failure text, since an empty text alone would not show that exactly one
  // signature exists.
  std::size_t assinaturas = 0;
  EXPECT_EQ(nfsetest::FalhasDeAssinatura(tmp / "lote.xml", assinado, {}, &assinaturas), "");
  EXPECT_EQ(assinaturas, 1u) << "the lot whole, no RPS signature";

  responder("enviarLoteRpsEnvio", "lote-aceito.xml");
  EXPECT_EQ(proxy.Enviar(assinado, ""), "15");
  // Held as a copy, so the checks below keep looking at this request whatever is sent later.
  const authsim::NfseRequisicao r = requisicoes().back();
  EXPECT_EQ(r.raiz, "enviarLoteRpsEnvio");
  EXPECT_EQ(r.acao, "https://nfse.equiplano.example/services/envioLoteRPS");
  EXPECT_EQ(nb::Normalizar(pedido(r.corpo)), nb::Normalizar(assinado)) << "the signed lot as it was";
  golden("requisicoes/enviar-lote.xml", r.corpo, {"DigestValue", "SignatureValue", "X509Certificate"});
  // Set equality asks for exactly one file per RPS, 101 and 102; a missing file or an extra one
  // fails.
  EXPECT_EQ(arquivosPonteiro(),
            (std::set<std::string>{ponteiro(testpki::kCnpjEmpresa, "101"), ponteiro(testpki::kCnpjEmpresa, "102")}));
  // The pointer's content is the path of the send log; trim drops blank space around it before the
  // comparison.
  EXPECT_EQ(fb::trim(fb::readFile(fs::path(fb::engine::PastaPonteirosRps(TqbkCustomNFSe::DiretorioXmlImpressaoAtual())) /
                                  ponteiro(testpki::kCnpjEmpresa, "101"))),
            c.GetUltimoLogEnvio());
  // The 15 in the log's name is the lot number taken from the reply, the same value that Enviar
  // returned.
  EXPECT_NE(c.GetUltimoLogEnvio().find("_15_enviar_lote_rps_envio"), std::string::npos) << c.GetUltimoLogEnvio();

  // A second company with the parameter blank keys its pointers with its own CNPJ: the first run
  // left the parameter blank.
  limparPonteiros();
  // Had the first send stored its CNPJ in the parameter, the second company would inherit it and
  // the names below would be wrong.
  EXPECT_EQ(c.ObterComando("EnviarLoteRPS")->Parametros().GetValue("CNPJPrestador"), "");
  // Only the component's CNPJ changes while the same signed lot is sent again, so the new file
  // names prove that the key comes from the component and not from the XML.
  c.SetCNPJ(kCnpjOutra);
  EXPECT_EQ(proxy.Enviar(assinado, ""), "15");
  EXPECT_EQ(arquivosPonteiro(), (std::set<std::string>{ponteiro(kCnpjOutra, "101"), ponteiro(kCnpjOutra, "102")}));

  // A reply without nrLote: "-1;" and the reply log, no pointer file.
  limparPonteiros();
  responder("enviarLoteRpsEnvio", "lote-sem-numero.xml");
  const std::string recusa = proxy.Enviar(assinado, "");
  EXPECT_EQ(recusa, "-1;" + c.GetUltimoLogResposta());
  EXPECT_TRUE(arquivosPonteiro().empty());

  // An rps without nrEmissorRps (on a city that takes what the published schema refuses): the lot
  // was accepted, so the send still answers its number and the failure is left in the exception log.
  c.SetCidade("TESTEEQUIPLANOLIVRE");
  c.CarregarConfiguracoesCidade();
  responder("enviarLoteRpsEnvio", "lote-aceito.xml");
  // Cut from the unsigned text and signed afresh, because an edit to the signed lot would break
  // its signature. replaceAll takes the element out of both RPS, so neither can get a pointer.
  const std::string semEmissor = fb::replaceAll(gerado, "<nrEmissorRps>1</nrEmissorRps>", "");
  EXPECT_EQ(proxy.Enviar(proxy.Assinar(semEmissor, ""), ""), "15");
  // The folder was already empty after the refused send, so any file found now would come from
  // this one.
  EXPECT_TRUE(arquivosPonteiro().empty());
}

// The robot's road: its TX2 converted for the city through the collection's own generation.
TEST_F(NFSeEquiplano, TheRobotsTx2BecomesALotWithTheEsPrefix) {
  // The converter is pointed at the copy under NFS, so the test's city list has to replace
  // whatever stands there before the conversion reads it.
  fs::copy_file(home / "nfseLocais.ini", home / "NFS/nfseLocais.ini", fs::copy_options::overwrite_existing);
  TqbkNFSeTrellis t;
  t.SetDiretorioEsquemas((home / "NFS/Esquemas/").string());
  t.SetDiretorioScripts((home / "NFS/Scripts/").string());
  t.SetArquivoLocais((home / "NFS/nfseLocais.ini").string());
  t.SetCidade("TESTEEQUIPLANO");
  // The converter works through the fixture's component; t is local to the test, so c outlives it.
  t.SetComponente(&c);
  const fs::path arquivo = home / "robo.tx2";
  // The 7 given to the demo line is the RPS number expected in nrRps below.
  fb::writeFileAtomic(arquivo, nfsetest::PreencherModeloTx2(nfsetest::LinhaDemoNFSe("1.00", 7, "9911601")));
  const std::string robo = t.ConverterTx2(arquivo.string(), 0);
  EXPECT_TRUE(fb::startsWith(robo, "<es:enviarLoteRpsEnvio xmlns:es=\"" + std::string(equiplano::kNamespaceEquiplano)))
      << robo;
  EXPECT_EQ(valor(robo, "nrRps"), "7") << robo;
  EXPECT_EQ(valor(robo, "nrCnpj"), testpki::kCnpjEmpresa) << robo;
}

TEST_F(NFSeEquiplano, ALotTheSchemaRefusesIsNotSent) {
  const std::string assinado = loteAssinado();
  // The swap comes after signing, so the signature no longer matches either; finding qtRps in the
  // message shows that the schema check is what stopped the lot.
  const std::string ruim = fb::replaceAll(assinado, "<qtRps>2</qtRps>", "<qtRps>dois</qtRps>");
  responder("enviarLoteRpsEnvio", "lote-aceito.xml");
  c.SetValidarEsquemaAntesEnvio(true);
  const std::size_t recebidas = requisicoes().size();
  // The folder carries the city's name, not the collection's, and does not exist yet. That is why
  // even the valid lot is refused in the next step.
  const fs::path pasta = home / "NFS/Esquemas/TESTEEQUIPLANO";
  EXPECT_EQ(capturar([&] { proxy.Enviar(assinado, ""); }),
            "Invalid Schema Folder " + pasta.string() + ". Directory doesn´t exist.");
  fs::create_directories(pasta);
  // The lot's schema is copied together with the types and signature schemas, so that the
  // validation finds all three in the city's folder.
  for (const char* esquema : {equiplano::kEsquemaLote, "TiposEsnfs_v01.xsd", "xmldsig-core-schema_v01.xsd"})
    fs::copy_file(home / "NFS/Esquemas/EQUIPLANO" / esquema, pasta / esquema);
  // The city's own text: a blank, then the first error.
  const std::string recusa = capturar([&] { proxy.Enviar(ruim, ""); });
  EXPECT_TRUE(fb::startsWith(recusa, "O arquivo contém 1 ou mais erros na validação de esquema ")) << recusa;
  EXPECT_NE(recusa.find("qtRps"), std::string::npos) << recusa;
  // Compared with the count taken before both refusals, so it covers the missing folder as well as
  // the bad lot.
  EXPECT_EQ(requisicoes().size(), recebidas) << "nothing sent";
  EXPECT_EQ(proxy.Enviar(assinado, ""), "15");
  // The valid lot passes with validation still on, and adds exactly one request.
  EXPECT_EQ(requisicoes().size(), recebidas + 1);
}

TEST_F(NFSeEquiplano, EachOrderIsSignedWholeWithTheCitysIdEntidadeInItsOperation) {
  // The commands are kept as callables because the table is run twice: once with a reply
  // configured, and again after the namespace is blanked.
  struct Caso {
    const char* nome;
    const char* raiz;
    const char* acao;
    std::function<void()> executar;
  };
  const std::vector<Caso> casos = {
      {"consultar-nfse", "esConsultarNfseEnvio", "esConsultarNfse", [&] { proxy.ConsultarNota("502", ""); }},
      {"consultar-lote", "esConsultarLoteRpsEnvio", "esConsultarLoteRps", [&] { proxy.ConsultarLote("15", ""); }},
      {"consultar-nfse-por-rps", "esConsultarNfsePorRpsEnvio", "esConsultarNfsePorRps",
       [&] { proxy.ConsultarNFSePorRPS("101", "A", "1", ""); }},
      {"cancelar-nfse", "esCancelarNfseEnvio", "esCancelarNfse",
       [&] { proxy.CancelarNota("502", "MotivoCancelamento=Erro de digitação"); }},
      {"consultar-situacao-lote", "esConsultarSituacaoLoteRpsEnvio", "esConsultarSituacaoLoteRps",
       [&] { executar("ConsultarSituacaoLoteRps", {{"Protocolo", "15"}}); }},
  };
  for (const Caso& k : casos) {
    SCOPED_TRACE(k.nome);
    // All five orders get the same reply, as this loop looks only at what was sent.
    responder(k.raiz, "nfse.xml");
    const std::size_t antes = requisicoes().size();
    k.executar();
    // The list is kept in a local so that the reference r below stays valid.
    const auto rs = requisicoes();
    // Stops here if nothing new arrived; otherwise the checks below would read an earlier request.
    ASSERT_EQ(rs.size(), antes + 1);
    const authsim::NfseRequisicao& r = rs.back();
    EXPECT_EQ(r.raiz, k.raiz);
    EXPECT_EQ(r.acao, "https://nfse.equiplano.example/services/" + std::string(k.acao));
    const std::string m = pedido(r.corpo);
    std::size_t assinaturas = 0;
    EXPECT_EQ(nfsetest::FalhasDeAssinatura(tmp / "pedido.xml", m, {}, &assinaturas), "");
    EXPECT_EQ(assinaturas, 1u);
    // None of the calls above passes 77; it has to come from the city's settings.
    EXPECT_EQ(valor(m, "idEntidade"), "77");
    golden("requisicoes/" + std::string(k.nome) + ".xml", r.corpo, {"DigestValue", "SignatureValue", "X509Certificate"});
  }

  // The wrappers' namespace is the servers file's SoapURI (nothing published gives it): a city
  // whose file names none has every request refused, and nothing is sent.
  chaveServidores(c.GetAmbiente(), c.GetCidade(), "SoapURI", "");
  const std::size_t semNamespace = requisicoes().size();
  for (const Caso& k : casos) EXPECT_EQ(capturar(k.executar), kMensagemSoapURICidade) << k.nome;
  EXPECT_EQ(requisicoes().size(), semNamespace);
}

TEST_F(NFSeEquiplano, TheLotQueryHeaderAndTheCancellationAnswerFollowTheLayoutsElements) {
  const struct {
    // The expected header is matched between its opening and closing tags, so an extra or
    // reordered element fails. Situation 4 gives LoteNotas and names the cancelled note 501, 2 and
    // 3 both give ListaErros, and 1 gives "undefined".
    const char* retorno;
    const char* cabecalho;
  } lotes[] = {
      {"consulta-lote-notas.xml",
       "<TipoRetorno>LoteNotas</TipoRetorno><SituacaoLote>4</SituacaoLote><NotasCanceladas><NumeroNfse>501</NumeroNfse>"
       "</NotasCanceladas>"},
      {"consulta-lote-1604.xml", "<TipoRetorno>ListaErros</TipoRetorno><SituacaoLote>2</SituacaoLote>"},
      {"consulta-lote-erro.xml", "<TipoRetorno>ListaErros</TipoRetorno><SituacaoLote>3</SituacaoLote>"},
      {"consulta-lote-vazia.xml", "<TipoRetorno>undefined</TipoRetorno><SituacaoLote>1</SituacaoLote>"},
  };
  for (const auto& k : lotes) {
    SCOPED_TRACE(k.retorno);
    responder("esConsultarLoteRpsEnvio", k.retorno);
    const std::string r = proxy.ConsultarLote("15", "Cabecalho=true");
    EXPECT_NE(r.find("<ConsultarLote><Header>" + std::string(k.cabecalho) + "</Header><ConsultaLote>"), std::string::npos)
        << r;
  }
  // Without the option the provider's reply comes back unwrapped. The reply in force is still the
  // last one of the loop above.
  const std::string semCabecalho = proxy.ConsultarLote("15", "");
  EXPECT_EQ(semCabecalho.find("<ConsultarLote>"), std::string::npos) << semCabecalho;
  EXPECT_NE(semCabecalho.find("<esConsultarLoteRpsResposta"), std::string::npos) << semCabecalho;

  const struct {
    // Cancelada has three outcomes, with "undefined" kept apart from "false"; Obs is written even
    // when it has no text.
    const char* retorno;
    const char* cabecalho;
  } cancelamentos[] = {
      {"cancelamento-sucesso.xml", "<Cancelada>true</Cancelada><Obs></Obs>"},
      {"cancelamento-recusado.xml", "<Cancelada>false</Cancelada><Obs>NFS-e já cancelada</Obs>"},
      {"cancelamento-indefinido.xml", "<Cancelada>undefined</Cancelada><Obs></Obs>"},
  };
  for (const auto& k : cancelamentos) {
    SCOPED_TRACE(k.retorno);
    responder("esCancelarNfseEnvio", k.retorno);
    const std::string r = proxy.CancelarNota("502_x", "Cabecalho=true");
    EXPECT_NE(r.find("<CancelarNota><Header>" + std::string(k.cabecalho) + "</Header>"), std::string::npos) << r;
  }
}

TEST_F(NFSeEquiplano, RequestValuesDefaultsAndRefusals) {
  // Built, not sent.
  const struct {
    const char* caso;
    const char* alias;
    Parametros parametros;
    std::vector<std::pair<std::string, std::string>> esperados;  // element, value ("" absent)
  } casos[] = {
      {"só a data inicial: nenhum filtro", "ConsultarNFSe",
       {{"NumeroNfse", ""}, {"DtInicial", "2026-12-01"}, {"DtFinal", ""}},
       {{"nrNfse", ""}, {"dtInicial", ""}}},
      {"período inteiro", "ConsultarNFSe",
       {{"NumeroNfse", ""}, {"DtInicial", "2026-12-01"}, {"DtFinal", "2026-12-15"}},
       {{"dtInicial", "2026-12-01"}, {"dtFinal", "2026-12-15"}}},
      {"emissor em branco", "ConsultarNFSePorRPS", {{"NumeroRPS", "101"}, {"NrEmissorRps", ""}},
       {{"nrRps", "101"}, {"nrEmissorRps", "1"}}},
      {"motivo em branco", "CancelarNFSe", {{"NumeroNfse", "502"}, {"MotivoCancelamento", ""}},
       {{"nrNfse", "502"}, {"dsMotivoCancelamento", "Cancelamento NFse"}}},
  };
  for (const auto& k : casos) {
    SCOPED_TRACE(k.caso);
    // montar returns the request it would send. With a blank issuer the element must read 1, and
    // with a blank reason "Cancelamento NFse"; a start date without an end date leaves both dates
    // out.
    const std::string m = pedido(montar(k.alias, k.parametros));
    for (const auto& [elemento, esperado] : k.esperados) EXPECT_EQ(valor(m, elemento), esperado) << elemento;
  }
  // One date is enough to clash with a note number, although a lone start date without a number is
  // just ignored in the table above.
  EXPECT_EQ(capturar([&] { executar("ConsultarNFSe", {{"NumeroNfse", "502"}, {"DtInicial", ""}, {"DtFinal", "2026-12-15"}}); }),
            "Não é possível realizar uma consulta de NFSe buscando por NFSe e por período. Favor especificar ou somente "
            "o número da NFSe ou período da NFSe.");
  EXPECT_EQ(capturar([&] { proxy.EnviarSincrono(loteAssinado(), ""); }),
            "Envio Síncrono de NFS-e não disponível para este padrão");
  // Has to stand before the first responder below, because the calls from there on do send
  // requests.
  EXPECT_TRUE(requisicoes().empty()) << "nothing sent";

  // "&#xD;" in either spelling becomes a carriage return in the five own commands; the situation
  // query removes only the exact lower-case form.
  responder("esConsultarNfseEnvio", "nfse.xml");
  // The expected text holds a real carriage return between the two closing tags, where the reply
  // had the character reference.
  EXPECT_NE(proxy.ConsultarNota("502", "").find("</listaNfse>\r</esConsultarNfseResposta>"), std::string::npos);
  // The lot query is answered with the send's reply on purpose: only the text after dtRecebimento
  // matters here, not the kind of reply.
  responder("esConsultarLoteRpsEnvio", "lote-aceito.xml");
  EXPECT_NE(executar("ConsultaLote", {{"NumeroLote", "15"}}).find("</dtRecebimento>\r</"), std::string::npos);
  responder("esConsultarSituacaoLoteRpsEnvio", "situacao.xml");
  const std::string situacao = executar("ConsultarSituacaoLoteRps", {{"Protocolo", "15"}});
  // The reference is still there because its upper-case D does not match the lower-case form that
  // this command removes.
  EXPECT_NE(situacao.find("<stLote>4</stLote>&#xD;</"), std::string::npos) << situacao;
}

TEST_F(NFSeEquiplano, TheRegistersInsertThePrestadorAndTheEnvironmentIntoEachRps) {
  const std::string gerado = proxy.GerarXMLPorTX2(nb::Fixture(kPasta, "tx2/dois-rps.tx2"), "");
  // ObterComando gives the general command type, while the register methods belong to this class;
  // the assertion stops the test before a null pointer is used.
  auto* registro = dynamic_cast<TqbkGerarRegisterXmlNFSeItem*>(c.ObterComando("GerarRegisterXml"));
  ASSERT_NE(registro, nullptr);
  // Put on one line because the expected pieces run across element borders, where the register has
  // line breaks.
  const std::string rps = umaLinha(registro->GerarRegisterXmlRps(&c, gerado));
  EXPECT_NE(rps.find("</vlLiquidoRps><prestador><nrCnpj>11222333000181</nrCnpj>"), std::string::npos) << rps;
  // The 1 follows akHomologacao from SetUp, and the element must be the last one inside the rps.
  EXPECT_NE(rps.find("</prestador><tpAmbiente>1</tpAmbiente></rps>"), std::string::npos) << rps;

  // The NFS-e road finds each note's own rps in the log by its nrRps, compared in code.
  const std::string consulta = nb::Fixture(kPasta, "retornos/consulta-lote-notas.xml");
  // The lot text was generated before this change, so the 0 expected below can only come from the
  // component's environment when the register is built.
  c.SetAmbiente(akProducao);
  const std::string nfse = umaLinha(registro->GerarRegisterXmlNFSe(&c, consulta, gerado));
  // The first record must hold RPS 102 and the second 101; copying one rps into both records would
  // leave one of the searches empty.
  const std::size_t primeiro = nfse.find("<nrRps>102</nrRps><nrEmissorRps>");
  const std::size_t segundo = nfse.find("<nrRps>101</nrRps><nrEmissorRps>");
  // npos is the largest value of its type, so the order check alone would pass if 101 were
  // missing.
  EXPECT_NE(primeiro, std::string::npos) << nfse;
  EXPECT_NE(segundo, std::string::npos) << nfse;
  EXPECT_LT(primeiro, segundo) << "each record its own rps";
  EXPECT_NE(nfse.find("<tpAmbiente>0</tpAmbiente></rps>"), std::string::npos) << nfse;

  // A log without prestador fails the NFS-e register only.
  const std::string semPrestador = fb::replaceAll(
      gerado, gerado.substr(gerado.find("<prestador>"), gerado.find("</prestador>") + 12 - gerado.find("<prestador>")), "");
  // The 12 in the cut above is the length of the closing prestador tag, so the block goes out
  // whole. The NFS-e road needs that node from the log and raises this message without it.
  EXPECT_EQ(capturar([&] { registro->GerarRegisterXmlNFSe(&c, consulta, semPrestador); }),
            "Não foi possível encontrar o nó prestador no RPS");
  // An empty text from capturar means that nothing was thrown: the RPS road accepts the same log.
  EXPECT_EQ(capturar([&] { registro->GerarRegisterXmlRps(&c, semPrestador); }), "");
}

// The replies through the provider's conversion profile.
TEST_F(NFSeEquiplano, TheRepliesConvertThroughTheProvidersProfile) {
  // Only replies are converted here, so the converter gets scripts and the city list but neither
  // schemas nor a component.
  fs::copy_file(home / "nfseLocais.ini", home / "NFS/nfseLocais.ini", fs::copy_options::overwrite_existing);
  TqbkNFSeTrellis t;
  t.SetDiretorioScripts((home / "NFS/Scripts/").string());
  t.SetArquivoLocais((home / "NFS/nfseLocais.ini").string());
  t.SetCidade("TESTEEQUIPLANO");
  const auto aceito = t.ConverterEnvio(nb::Fixture(kPasta, "retornos/lote-aceito.xml"));
  EXPECT_EQ(aceito->Status(), 0) << aceito->Motivo();
  EXPECT_EQ(aceito->Protocolo(), "15");
  // The reply that Enviar turns into "-1;" becomes status 2 here, with the provider's own reason
  // kept in Motivo; an accepted lot has status 0.
  const auto recusado = t.ConverterEnvio(nb::Fixture(kPasta, "retornos/lote-sem-numero.xml"));
  EXPECT_EQ(recusado->Status(), 2);
  EXPECT_NE(recusado->Motivo().find("Lote recusado"), std::string::npos) << recusado->Motivo();
  const auto notas = t.ConverterConsultaLote(nb::Fixture(kPasta, "retornos/consulta-lote-notas.xml"));
  // Asserted before Item(1) is read, so a short list ends the test instead of being indexed past
  // its end.
  ASSERT_EQ(notas->Notas()->Count(), 2);
  // Note 502 belongs to RPS 101; checking both numbers on one item catches a note paired with the
  // other RPS.
  EXPECT_EQ(notas->Notas()->Item(1)->NumeroNFSe(), "502");
  EXPECT_EQ(notas->Notas()->Item(1)->NumeroRPS(), "101");
  EXPECT_EQ(t.ConverterCancelamento(nb::Fixture(kPasta, "retornos/cancelamento-sucesso.xml"))->Status(), 0);
  // A refused cancellation shares status 2 with a refused lot.
  EXPECT_EQ(t.ConverterCancelamento(nb::Fixture(kPasta, "retornos/cancelamento-recusado.xml"))->Status(), 2);
}

TEST_F(NFSeEquiplano, TheUsualFailuresOfTheLotSend) {
  // Signed once outside the callable, so each scenario sends the same lot and only the server's
  // behaviour varies.
  const std::string assinado = loteAssinado();
  // The two entries in substituidos replace the usual check for a SOAP fault and for a reply that
  // is not XML. For these only the "-1" at the start of the result is required, whatever follows
  // it.
  CenariosPadrao([&] { return proxy.Enviar(assinado, ""); },
                 {.alias = "EnviarLoteRPS",
                  .substituidos = {{nfseprovedor::Cenario::FalhaSoap,
                                    [&](const std::string& r) { EXPECT_TRUE(fb::startsWith(r, "-1")) << r; }},
                                   {nfseprovedor::Cenario::NaoXml,
                                    [&](const std::string& r) { EXPECT_TRUE(fb::startsWith(r, "-1")) << r; }}}});
}

}  // namespace nfse_equiplano_teste
