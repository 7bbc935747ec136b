// The ABRASF 2.x SOAP commands of the "ABRASF22" collection, on its installed templates, against
// the stand-in's 2.02 services over HTTPS: the lot and the synchronous single RPS with their
// pointer files, the queries with their one period, the signed cancellation; every request is the
// templates filled, byte for byte, and its message is valid against the official schema.
#include <gtest/gtest.h>

#include <string>
#include <typeinfo>
#include <vector>

#include "common/Format.h"
#include "fiscal/nfse/qbkAbrasf22ComandosSoap.h"
#include "tests/nfse/NFSeAbrasf22SimTeste.h"

using namespace fb::nfse;
using namespace nfseabrasf22sim;

namespace {

const std::string kIbge = "9999961";

class NFSeAbrasf22Comandos : public NFSeAbrasf22Sim {
 protected:
  std::vector<std::pair<std::string, std::string>> cidadesServidores() override { return {{"TESTE22", "SIM22LIVRE"}}; }
  // Ties the city to its code and its collection. The code is what a cancellation falls back to
  // when neither the parameter nor the Extras give a municipality.
  std::string locais() override {
    return "[LOCAIS]\nTESTE22=" + kIbge + "\n[TESTE22]\nCollectionName=ABRASF22\n";
  }
  void SetUp() override {
    NFSeAbrasf22Sim::SetUp();
    c.SetCidade("TESTE22");
  }

  // The filled Cnpj fragment goes into the first slot of the Prestador template and the municipal
  // registration into the second. The queries below take the result as one ready value.
  std::string prestador() {
    return TqbkCustomNFSe::RemoverQuebrasDeLinha(
        preencher("ABRASF22", "Prestador.xml", {preencher("ABRASF22", "Cnpj.xml", {testpki::kCnpjEmpresa}), nr::kIm}));
  }
  // The synchronous request of one RPS, as "EnviarSincrono_ViaProxy" hands it over.
  std::string gerar(long long numero) {
    return preencher("ABRASF22", "RecepcionarRpsSincrono.xml", {nr::gerar2(nr::rps2(rps(numero), kIbge))});
  }
  // The flag is passed as text, so a test can send an empty value or another letter case and see
  // which service is chosen.
  std::string enviar(const std::string& xml, const std::string& sincrono) {
    return executar("EnviarLoteRPS", {{"XML", xml}, {"EnvioSincrono", sincrono}});
  }
  // A note issued synchronously; its number.
  std::string emitir(long long numero) {
    // EXPECT is used because ASSERT cannot return from a function that yields a value. After a
    // failed issue the caller goes on with an empty number.
    const std::string resposta = enviar(gerar(numero), "true");
    const std::string n = tag(resposta, "Numero");
    EXPECT_FALSE(n.empty()) << resposta;
    return n;
  }
};

TEST_F(NFSeAbrasf22Comandos, ALotGoesToTheLotServiceAndASynchronousRpsToGerarNfseEachWithItsPointerFiles) {
  struct Caso {
    std::string nome, sincrono;
    bool lote;
  };
  // Only a true flag, in whatever case it is written here, leads to the synchronous service; an
  // empty one counts as false.
  const std::vector<Caso> casos = {{"no flag", "", true}, {"false", "false", true}, {"TRUE in capitals", "TRUE", false}};
  long long numero = 100;
  for (const auto& k : casos) {
    // Pointer files of the previous case would otherwise show up in the list compared below.
    fb::engine::ApagarDiretorio((home / "Ponteiros").string());
    // Steps of ten keep the RPS numbers apart: the lots take 110 and 111, then 120 and 121, and
    // the single RPS is 130. A number issued twice would be refused.
    numero += 10;
    const std::string xml =
        k.lote ? preencher("ABRASF22", "RecepcionarLoteRps.xml",
                           {lote("EnviarLoteRpsEnvio", "2.02", std::to_string(numero), {numero, numero + 1}, kIbge)})
               : gerar(numero);
    const std::string resposta = enviar(xml, k.sincrono);

    const std::string pedido = recebido();
    EXPECT_EQ(pedido, envelope(xml)) << k.nome;
    EXPECT_EQ(erroEsquema(mensagem(pedido)), "") << k.nome;
    const std::string linha = ultimaRequisicao();
    const std::string servico = k.lote ? "RecepcionarLoteRps" : "GerarNfse";
    // The blank after the action closes the match, so a longer action name that merely starts the
    // same way does not pass.
    EXPECT_NE(linha.find("/2.02/" + servico + " action=http://nfse.abrasf.org.br/" + servico + " "), std::string::npos)
        << k.nome << ": " << linha;
    if (k.lote) {
      EXPECT_FALSE(tag(resposta, "Protocolo").empty()) << resposta;
      // A lot leaves one pointer file for each RPS, here 110 and 111 in the first case, though it
      // was a single request.
      EXPECT_EQ(ponteiros(), (Valores{chave(testpki::kCnpjEmpresa, numero), chave(testpki::kCnpjEmpresa, numero + 1)}));
    } else {
      EXPECT_FALSE(tag(resposta, "CodigoVerificacao").empty()) << "the NFS-e itself: " << resposta;
      EXPECT_EQ(ponteiros(), Valores{chave(testpki::kCnpjEmpresa, numero)});
    }
    // The logs are named by the lot number, or by the RPS number.
    EXPECT_NE(c.GetUltimoLogEnvio().find("_" + std::to_string(numero) + "_enviar_lote_rps_envio.xml"), std::string::npos)
        << c.GetUltimoLogEnvio();
    // A pointer file holds one line, the path of the send log, ended by CR LF. Both files of a lot
    // lead to the same log.
    for (const auto& p : ponteiros()) EXPECT_EQ(fb::readFile(home / "Ponteiros" / p), c.GetUltimoLogEnvio() + "\r\n");
  }
}

// Pointer files depend on what the reply holds: a protocol of "0" counts as none, and a refusal
// brings no note.
TEST_F(NFSeAbrasf22Comandos, AReplyWithoutProtocolOrNfseNumberWritesNoPointerFile) {
  cenario("[cidade:SIM22LIVRE]\nprotocolo=0\n");
  const std::string resposta = enviar(
      preencher("ABRASF22", "RecepcionarLoteRps.xml", {lote("EnviarLoteRpsEnvio", "2.02", "7", {71}, kIbge)}), "");
  EXPECT_EQ(tag(resposta, "Protocolo"), "0") << resposta;
  EXPECT_TRUE(ponteiros().empty());

  cenario("");
  emitir(72);
  // The successful issue of RPS 72 wrote its own pointer file. It has to go, or the check after
  // the refusal would find it.
  fb::engine::ApagarDiretorio((home / "Ponteiros").string());
  // The same RPS again: refused, no NFS-e in the answer.
  const std::string recusa = enviar(gerar(72), "true");
  EXPECT_FALSE(tag(recusa, "Codigo").empty()) << recusa;
  EXPECT_TRUE(ponteiros().empty());
}

TEST(NFSeAbrasf22Chaves, EachRpsOfALotOrTheSingleRpsGivesItsKey) {
  const std::string cpf = "12345678909";
  auto rpsDe = [](long long n, const std::string& prestador) {
    nr::Rps r;
    r.prestador = prestador;
    r.numero = n;
    return nr::rps2(r, "3550308");
  };
  struct Caso {
    std::string nome, xml;
    Valores chaves;
  };
  // A key is the document padded with zeros to 14 characters, then number, series and type joined
  // by underscores. CPF 12345678909 with RPS 2 gives "00012345678909_2_A_1". The ".txt" of the
  // file name is not part of it.
  const std::vector<Caso> casos = {
      {"a lot of two",
       nr::lote2("EnviarLoteRpsEnvio", "2.02", "11222333000181", "1", rpsDe(1, "11222333000181") + rpsDe(2, cpf), 2),
       {fb::engine::ChavePonteiroRps("11222333000181", "1", "A", "1"), "000" + cpf + "_2_A_1"}},
      {"a single RPS with a CPF prestador", nr::gerar2(rpsDe(5, cpf)), {"000" + cpf + "_5_A_1"}},
      {"no RPS", nr::consultaLote2("11222333000181", "1"), {}},
  };
  auto cmd = NovoComando<TqbkEnviarLoteRPSAbrasf22>();
  for (const auto& k : casos) {
    // The list starts with an entry that must vanish: the method replaces the content, even when
    // the XML has no RPS and the result is empty.
    Valores chaves{"stale"};
    cmd->ObterChavesRps(k.xml, chaves);
    EXPECT_EQ(chaves, k.chaves) << k.nome;
  }

  struct Erro {
    std::string de, para, mensagem;
  };
  // Each case cuts one element out of a valid request. The second pattern reaches into the
  // InscricaoMunicipal tag and puts it back, so only a CpfCnpj standing directly before that tag
  // is removed.
  const std::vector<Erro> erros = {
      {"<Tipo>1</Tipo>", "", "Erro ao gerar arquivos-ponteiros: não foi possível encontrar valor chave \"Tipo\""},
      {"<CpfCnpj><Cnpj>11222333000181</Cnpj></CpfCnpj><InscricaoMunicipal>", "<InscricaoMunicipal>",
       "Erro ao processar o retorno do envio: não foi possível encontrar o CNPJ do Prestador no XML de envio"},
  };
  for (const auto& e : erros) {
    Valores chaves;
    const std::string xml = fb::replaceAll(nr::gerar2(rpsDe(5, "11222333000181")), e.de, e.para);
    try {
      cmd->ObterChavesRps(xml, chaves);
      // Reached only when no exception came, for instance if the pattern no longer matched and the
      // XML stayed complete.
      ADD_FAILURE() << e.mensagem;
    } catch (const EqbkNFSeException& x) {
      EXPECT_EQ(std::string(x.what()), e.mensagem);
    }
  }
}

TEST_F(NFSeAbrasf22Comandos, TheLotAndRpsQueriesAreTheTemplatesFilled) {
  // The queries below live on this lot: its protocol is asked for first, then its RPS 42.
  const std::string protocolo =
      tag(enviar(preencher("ABRASF22", "RecepcionarLoteRps.xml", {lote("EnviarLoteRpsEnvio", "2.02", "4", {41, 42}, kIbge)}),
                 ""),
          "Protocolo");
  ASSERT_FALSE(protocolo.empty());

  // The reply carries its XML inside CDATA, which is taken out before the notes are counted: two,
  // for RPS 41 and 42.
  const std::string doLote = fb::engine::ExtrairCData(executar("ConsultarLoteRPS", {{"Protocolo", protocolo}}));
  EXPECT_EQ(fb::engine::ContarOcorrencias("<CompNfse>", doLote), 2) << doLote;
  EXPECT_EQ(recebido(), envelope(preencher("ABRASF22", "ConsultarLoteRPS.xml", {prestador(), protocolo})));
  EXPECT_EQ(erroEsquema(mensagem(recebido())), "");
  EXPECT_NE(c.GetUltimoLogEnvio().find("_" + protocolo + "_consultar_lote_rps_envio.xml"), std::string::npos)
      << c.GetUltimoLogEnvio();
  // The protocol of the run above does not linger, since executar blanks the parameters before it
  // sets the given ones.
  EXPECT_THROW(executar("ConsultarLoteRPS", {}), EqbkNFSeCheckParams);

  const std::string porRps = executar("ConsultarNFSePorRPS", {{"NumeroRPS", "42"}, {"SerieRPS", "A"}, {"TipoRPS", "1"}});
  EXPECT_FALSE(tag(porRps, "CodigoVerificacao").empty()) << porRps;
  // This template takes the Cnpj fragment and the registration as two separate values, not the
  // joined Prestador block of the lot query.
  EXPECT_EQ(recebido(),
            envelope(preencher("ABRASF22", "ConsultarNfsePorRps.xml",
                               {"42", "A", "1", preencher("ABRASF22", "Cnpj.xml", {testpki::kCnpjEmpresa}), nr::kIm})));
  EXPECT_EQ(erroEsquema(mensagem(recebido())), "");
  // The log name joins number, series and type with hyphens, where the pointer keys use
  // underscores.
  EXPECT_NE(c.GetUltimoLogEnvio().find("_42-A-1_consultar_nfse_rps_envio.xml"), std::string::npos) << c.GetUltimoLogEnvio();
}

TEST_F(NFSeAbrasf22Comandos, ThePagedQueriesNameOnePeriodAndTheirPage) {
  // The last hour of a year: "tomorrow" is in the next one.
  fb::setClockSource([] { return fb::localTimePoint(fb::DateTime{2026, 12, 31, 23, 0, 0, 0}); });
  // The period used when no complete one is given: from 2003-01-01 to tomorrow, which under the
  // fixed clock of 2026-12-31 is 2027-01-01.
  const std::string padrao = preencher("ABRASF22", "PeriodoEmissao.xml", {"2003-01-01", "2027-01-01"});
  const std::string numero = preencher("ABRASF22", "NumeroNfse.xml", {"15"});
  const std::string intermediario = TqbkCustomNFSe::RemoverQuebrasDeLinha(preencher(
      "ABRASF22", "IntermediarioServico.xml", {preencher("ABRASF22", "Cpf.xml", {"12345678909"}), "777"}));
  struct Caso {
    std::string nome;
    Parametros parametros;
    Valores filtros;  // number, issue period, accrual period, taker, intermediary, page
  };
  // A period counts only with both its dates; half a one is dropped and the default issue period
  // is sent. A complete accrual period takes the place of the issue period, and the page is "1"
  // unless given.
  const std::vector<Caso> casos = {
      {"nothing given", {}, {"", padrao, "", "", "", "1"}},
      {"only an initial date", {{"DataInicial", "2024-01-01"}}, {"", padrao, "", "", "", "1"}},
      {"an issue period, a taker and a page",
       {{"DataInicial", "2024-01-01"}, {"DataFinal", "2024-01-31"}, {"TomadorCPFCNPJ", "98765432000198"}, {"Pagina", "2"}},
       {"", preencher("ABRASF22", "PeriodoEmissao.xml", {"2024-01-01", "2024-01-31"}), "", "", "", "2"}},
      {"an accrual period alone",
       {{"CompetenciaDataInicial", "2024-01-01"}, {"CompetenciaDataFinal", "2024-01-31"}},
       {"", "", preencher("ABRASF22", "PeriodoCompetencia.xml", {"2024-01-01", "2024-01-31"}), "", "", "1"}},
      {"half an accrual period, a number and an intermediary",
       {{"CompetenciaDataInicial", "2024-01-01"},
        {"NumeroNFSe", "15"},
        {"IntermediarioCPFCNPJ", "12345678909"},
        {"IntermediarioIM", "777"}},
       {numero, padrao, "", "", intermediario, "1"}},
  };
  for (const auto& k : casos) {
    executar("ConsultarNFSeServicoPrestado", k.parametros);
    // The provider fills the first slot and the six filters follow in template order. An unused
    // filter still passes an empty string, which keeps the later values in their slots.
    Valores v = {prestador()};
    v.insert(v.end(), k.filtros.begin(), k.filtros.end());
    EXPECT_EQ(recebido(), envelope(preencher("ABRASF22", "consultarNfseServicoPrestado.xml", v))) << k.nome;
    EXPECT_EQ(erroEsquema(mensagem(recebido())), "") << k.nome;
  }

  // Two complete periods exclude each other. The count of requests before and after shows that the
  // command stops before it sends.
  const auto antes = recebidos().size();
  EXPECT_THROW(executar("ConsultarNFSeServicoPrestado", {{"DataInicial", "2024-01-01"},
                                                         {"DataFinal", "2024-01-31"},
                                                         {"CompetenciaDataInicial", "2024-01-01"},
                                                         {"CompetenciaDataFinal", "2024-01-31"}}),
               EqbkNFSeCheckParams);
  EXPECT_EQ(recebidos().size(), antes) << "nothing sent";

  // Services taken: the consulente first, the prestador after the periods; own action.
  executar("ConsultarNfseServicoTomado",
           {{"ConsulenteCPFCNPJ", "98765432000198"}, {"ConsulenteIM", "999"}, {"Pagina", "3"}});
  const std::string consulente = TqbkCustomNFSe::RemoverQuebrasDeLinha(
      preencher("ABRASF22", "Consulente.xml", {preencher("ABRASF22", "Cnpj.xml", {"98765432000198"}), "999"}));
  // Eight values here: the provider block sits fifth, after the periods, and is the company's own
  // although no provider parameter was given.
  EXPECT_EQ(recebido(), envelope(preencher("ABRASF22", "consultarNfseServicoTomado.xml",
                                           {consulente, "", padrao, "", prestador(), "", "", "3"})));
  EXPECT_EQ(erroEsquema(mensagem(recebido())), "");
  // The action differs from the command's alias, which has "Nfse" in its name.
  EXPECT_NE(ultimaRequisicao().find("action=http://nfse.abrasf.org.br/ConsultarServicoTomado "), std::string::npos)
      << ultimaRequisicao();
}

TEST_F(NFSeAbrasf22Comandos, ADocumentOfFourteenCharactersIsACnpjAnyOtherACpf) {
  // The length alone decides in these cases: 13 digits already take the Cpf template. The expected
  // text is the raw file filled, with its line breaks kept, unlike what preencher returns.
  for (const auto& [documento, modelo] : std::vector<std::pair<std::string, std::string>>{
           {"11222333000181", "Cnpj.xml"}, {"1122233300018", "Cpf.xml"}, {"12345678909", "Cpf.xml"}})
    EXPECT_EQ(MontarFragmentoDocumento(&c, documento),
              fb::formatMessage(fb::readFile(home / "NFS/Templates/ABRASF22" / modelo), documento))
        << documento;
}

TEST_F(NFSeAbrasf22Comandos, TheCancellationIsSignedOnItsOwnWithItsMunicipalityAndCode) {
  struct Caso {
    std::string nome, ibge, codigo, extras, municipioEnviado, codigoEnviado;
  };
  // Blanks around values are trimmed and code "0" is sent as "1". The municipality comes from the
  // parameter, then from the Extras, then from the city's own code.
  const std::vector<Caso> casos = {
      {"code 0 among blanks, municipality from the Extras", "", " 0 ", "CodigoMunicipio= 3550308 ", "3550308", "1"},
      {"neither: the city's code", "", "2", "", kIbge, "2"},
      {"the parameter first", "4106902", "1", "CodigoMunicipio=3550308", "4106902", "1"},
  };
  long long rpsNumero = 500;
  for (const auto& k : casos) {
    // A note of its own for each case, from RPS 501, 502 and 503, so that no case cancels one
    // already cancelled.
    const std::string numero = emitir(++rpsNumero);
    const std::string resposta = executar("CancelarNFSe", {{"NumeroNFSe", numero},
                                                           {"CodigoMunicipioIBGE", k.ibge},
                                                           {"CodigoCancelamento", k.codigo},
                                                           {"Extras", k.extras}});
    EXPECT_NE(resposta.find("RetCancelamento"), std::string::npos) << k.nome << ": the stand-in verified it: " << resposta;
    EXPECT_EQ(resposta.find("Envelope"), std::string::npos) << "without its envelope";

    const std::string pedido = recebido();
    const std::string msg = mensagem(pedido);
    EXPECT_EQ(erroEsquema(msg), "") << k.nome;
    const auto a = msg.find("<Signature"), b = msg.find("</Signature>");
    // Has to stop the test here: with no closing tag, b + 12 would wrap around and the cut below
    // would compare nonsense.
    ASSERT_NE(b, std::string::npos) << msg;
    // With the signature cut out, the message must be the filled template again, so signing
    // changed nothing else. The 12 is the length of the closing Signature tag.
    EXPECT_EQ(msg.substr(0, a) + msg.substr(b + 12),
              preencher("ABRASF22", "CancelarNfseEnvio.xml",
                        {"C1", numero, preencher("ABRASF22", "Cnpj.xml", {testpki::kCnpjEmpresa}), nr::kIm,
                         k.municipioEnviado, k.codigoEnviado}))
        << k.nome;
    // The signed message is wrapped twice, first in the CancelarNfse template, then in the SOAP
    // envelope.
    EXPECT_EQ(pedido, envelope(preencher("ABRASF22", "CancelarNfse.xml", {msg})));
    EXPECT_NE(msg.find("<Reference URI=\"#C1\">"), std::string::npos) << msg;

    const fs::path arquivo = tmp / "cancelamento.xml";
    fb::writeFileAtomic(arquivo, msg);
    // Without a DTD xmlsec1 does not know which attribute is an ID. The option names Id on
    // InfPedidoCancelamento, so the reference "#C1" can be resolved; the signer's certificate is
    // checked against the test CA.
    auto [rc, saida] = runProgram({"xmlsec1", "--verify", "--trusted-pem", testpki::sharedPki().caCert().string(),
                                   "--id-attr:Id", "InfPedidoCancelamento", arquivo.string()});
    EXPECT_EQ(rc, 0) << saida;
  }
  // A note number alone is not enough, and the code and municipality of the last case were blanked
  // by executar.
  EXPECT_THROW(executar("CancelarNFSe", {{"NumeroNFSe", "1"}}), EqbkNFSeCheckParams);
}

TEST_F(NFSeAbrasf22Comandos, AFailureWhileARequestIsBuiltIsAnNFSeException) {
  // Removes one fragment from the installed copy. The query below gives a complete accrual period,
  // so building it needs exactly this file.
  fs::remove(home / "NFS/Templates/ABRASF22/PeriodoCompetencia.xml");
  try {
    executar("ConsultarNFSeServicoPrestado",
             {{"CompetenciaDataInicial", "2024-01-01"}, {"CompetenciaDataFinal", "2024-01-31"}});
    ADD_FAILURE() << "no exception";
  } catch (const EqbkNFSeException& e) {
    // The catch would also take a derived exception; comparing the types demands the base class
    // itself. The message must still name the absent template.
    EXPECT_EQ(typeid(e), typeid(EqbkNFSeException)) << e.what();
    EXPECT_NE(std::string(e.what()).find("PeriodoCompetencia.xml"), std::string::npos) << e.what();
  }
}

TEST_F(NFSeAbrasf22Comandos, ALotQueryReplyThatIsNoMessageOfTheServiceIsACommunicationFailure) {
  // The query is handed over as a callable, so the helper can run it against the replies of the
  // given list. Extras is passed empty along with the protocol.
  RecusaRespostasHostis([&] { return executar("ConsultarLote_ViaProxy", {{"Protocolo", "1"}, {"Extras", ""}}); },
                        RespostasXmlHostis());
}

TEST_F(NFSeAbrasf22Comandos, ALotQueryReplyOfAnotherRootIsACommunicationFailureNamingIt) {
  // The same query as above, with replies whose root element is a different one.
  RecusaRespostasHostis([&] { return executar("ConsultarLote_ViaProxy", {{"Protocolo", "1"}, {"Extras", ""}}); },
                        RespostasDeOutraRaiz());
}

}  // namespace
