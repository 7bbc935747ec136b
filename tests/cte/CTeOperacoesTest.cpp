// What every CT-e web-service operation shares, against the authorities' stand-in over TLS: the
// servers files and their refresh, the URL lookup, templates and envelopes, the schema and
// version checks, the log files and the answer taken out of the SOAP reply.
#include <gtest/gtest.h>

#include <chrono>
#include <cmath>

#include "common/Format.h"
#include "fiscal/cte/qbkCTeException.h"
#include "platform/server/SoapMessage.h"
#include "tests/cte/CTeComponenteSim.h"

namespace fs = std::filesystem;
namespace cr = cterequests;
using namespace fb::cte;
using ctesimcomp::ArquivosDe;
using ctesimcomp::Falha;

namespace {

// A file of our own, dated that many hours from now.
void Datado(const fs::path& p, const std::string& texto, double horas) {
  fb::writeFileAtomic(p, texto);
  fs::last_write_time(p, fs::file_time_type::clock::now() +
                             std::chrono::duration_cast<fs::file_time_type::duration>(
                                 std::chrono::duration<double, std::ratio<3600>>(horas)));
}

}  // namespace

class CTeOperacoesTest : public CTeComponenteSimTest {
 protected:
  fs::path prod() const { return pastaServidores / "cteServidoresProd.ini"; }
  fs::path hom() const { return pastaServidores / "cteServidoresHom.ini"; }
  // Downloads of the refresh archives the stand-in has answered.
  int Downloads() {
    const fs::path log = tmp / "sim" / "log" / "requisicoes.log";
    const std::string t = fs::exists(log) ? fb::readFile(log) : std::string();
    int n = 0;
    for (auto p = t.find("GET /ini-servidores/cte/"); p != std::string::npos; p = t.find("GET /ini-servidores/cte/", p + 1)) ++n;
    return n;
  }
  // The stand-in again, on another port, writing other portal addresses.
  void Reiniciar(const std::string& portalProducao) {
    sim->stop();
    authsim::SimOptions o;
    o.dir = tmp / "sim";
    o.schemasDir = FISCO_SCHEMAS_DIR;
    o.logBodies = true;
    o.portalCteProducao = portalProducao;
    sim = std::make_unique<authsim::AuthoritySim>(o);
    sim->start();
  }
  bool DoSimulador(const fs::path& p) { return fs::exists(p) && fb::readFile(p).find("authority-sim") != std::string::npos; }
};

// ---- servers files ------------------------------------------------------------------------------

TEST_F(CTeOperacoesTest, StaleServersFilesAreDownloadedAgainTogether) {
  cte->EnderecoAtualizacaoServidores = sim->baseUrl();
  struct Caso {
    const char* nome;
    double horasProd, horasHom;  // NAN: no file
    bool baixa;
  } casos[] = {
      {"três horas", -3.0, -3.9, false},
      {"uma com quatro horas", -1.0, -4.0, true},
      {"nenhum arquivo", NAN, NAN, true},
  };
  for (const auto& c : casos) {
    SCOPED_TRACE(c.nome);
    fs::remove(prod()), fs::remove(hom());
    if (!std::isnan(c.horasProd)) Datado(prod(), "[SP]\r\nCTeRecepcao=antigo\r\n", c.horasProd);
    if (!std::isnan(c.horasHom)) Datado(hom(), "[SP]\r\nCTeRecepcao=antigo\r\n", c.horasHom);
    const int antes = Downloads();
    const auto inicio = fs::file_time_type::clock::now();
    cte->UpdateIniServidores();
    EXPECT_EQ(Downloads() - antes, c.baixa ? 2 : 0);
    EXPECT_EQ(DoSimulador(prod()), c.baixa);
    EXPECT_EQ(DoSimulador(hom()), c.baixa);
    if (c.baixa) {
      EXPECT_NE(fb::readFile(prod()).find("endereco=" + cte->PortalServidoresProducao), std::string::npos);
      EXPECT_NE(fb::readFile(hom()).find("endereco=" + cte->PortalServidoresHomologacao), std::string::npos);
      for (const auto& p : {prod(), hom()})
        EXPECT_LE(std::chrono::abs(fs::last_write_time(p) - inicio), std::chrono::seconds(30));
      // The clock starts again: the next operation downloads nothing.
      const int depois = Downloads();
      cte->UpdateIniServidores();
      EXPECT_EQ(Downloads(), depois);
      // And the component reads the new file at once.
      EXPECT_EQ(cte->ObterUrlRecepcao(), sim->baseUrl() + "/ws/SP/CteRecepcao");
    }
    // No backup, no temporary file.
    for (const auto& n : ArquivosDe(pastaServidores)) EXPECT_TRUE(n == "cteServidoresHom.ini" || n == "cteServidoresProd.ini") << n;
  }
}

TEST_F(CTeOperacoesTest, ARefreshWithoutItsCheckLineOrAddressChangesNothing) {
  // Archives whose production file names another portal.
  Reiniciar("https://outro.exemplo/portal/webServices.aspx");
  cte->EnderecoAtualizacaoServidores = sim->baseUrl();
  Datado(prod(), "[SP]\r\nx=1\r\n", -10);
  Datado(hom(), "[SP]\r\nx=2\r\n", -10);
  const auto tProd = fs::last_write_time(prod()), tHom = fs::last_write_time(hom());
  cte->UpdateIniServidores();
  EXPECT_EQ(Downloads(), 2);
  EXPECT_EQ(fb::readFile(prod()), "[SP]\r\nx=1\r\n");
  EXPECT_EQ(fb::readFile(hom()), "[SP]\r\nx=2\r\n");
  EXPECT_EQ(fs::last_write_time(prod()), tProd);
  EXPECT_EQ(fs::last_write_time(hom()), tHom);
  EXPECT_EQ(ArquivosDe(pastaServidores), (std::vector<std::string>{"cteServidoresHom.ini", "cteServidoresProd.ini"}));
  // Without earlier files: none is made, and the next operation tries again.
  fs::remove(prod()), fs::remove(hom());
  cte->UpdateIniServidores();
  EXPECT_EQ(Downloads(), 4);
  EXPECT_TRUE(ArquivosDe(pastaServidores).empty());

  // No address (the default), or the refresh off: the stand-in hears nothing.
  Datado(prod(), "[SP]\r\nx=1\r\n", -10);
  Datado(hom(), "[SP]\r\nx=2\r\n", -10);
  for (bool ligado : {true, false}) {
    cte->AtualizarArquivoServidores = ligado;
    cte->EnderecoAtualizacaoServidores = ligado ? std::string() : sim->baseUrl();
    cte->UpdateIniServidores();
  }
  EXPECT_EQ(Downloads(), 4);
  EXPECT_EQ(fb::readFile(prod()), "[SP]\r\nx=1\r\n");
  EXPECT_EQ(ArquivosDe(pastaServidores), (std::vector<std::string>{"cteServidoresHom.ini", "cteServidoresProd.ini"}));
}

TEST_F(CTeOperacoesTest, EachServiceUrlComesFromTheFileOfTheEnvironment) {
  EXPECT_EQ(cte->ObterUrlRetRecepcao(), sim->baseUrl() + "/ws/SP/CteRetRecepcao");
  // A file without the keys: each reader names its key and the file.
  fb::writeFileAtomic(prod(), "[SP]\r\nCTeRecepcao=https://prod.exemplo/recepcao\r\n");
  cte->Ambiente = akProducao;
  EXPECT_EQ(cte->ObterUrlRecepcao(), "https://prod.exemplo/recepcao");
  struct Caso {
    const char* chave;
    std::string (TqbkCTe::*leitor)();
  } casos[] = {{"CTeRecepcaoSinc", &TqbkCTe::ObterUrlRecepcaoSinc},
               {"CTeRetRecepcao", &TqbkCTe::ObterUrlRetRecepcao},
               {"CTeCancelamento", &TqbkCTe::ObterUrlCancelamento},
               {"CTeInutilizacao", &TqbkCTe::ObterUrlInutilizacao}};
  for (const auto& c : casos)
    EXPECT_EQ(Falha([&] { (cte.get()->*c.leitor)(); }),
              std::string("EqbkCTeAddressException: Servidor para ") + c.chave + " não definido no arquivo: " + prod().string());
  // The file is read again when it changes, whatever its letter case on disk.
  fb::writeFileAtomic(prod(), "[SP]\r\nCTeRecepcao=https://prod.exemplo/recepcao\r\nCTeInutilizacao=https://prod.exemplo/inut\r\n");
  EXPECT_EQ(cte->ObterUrlInutilizacao(), "https://prod.exemplo/inut");
  fs::rename(prod(), pastaServidores / "CTESERVIDORESPROD.INI");
  EXPECT_EQ(cte->ObterUrlRecepcao(), "https://prod.exemplo/recepcao");
  fs::remove(pastaServidores / "CTESERVIDORESPROD.INI");
  EXPECT_EQ(Falha([&] { cte->ObterUrlRecepcao(); }),
            "EqbkCTeFileNotFoundException: O arquivo de servidores informado não existe: " + prod().string());
}

// ---- templates, envelopes, schemas and versions --------------------------------------------------

TEST_F(CTeOperacoesTest, TemplatesComeFromTheFolderOfTheVersionAndState) {
  const fs::path pasta = home / "CTE/Templates/3.00/SP";
  fb::writeFileAtomic(pasta / "Cancelarct.XML", "<infCanc>Cancelamento não autorizado</infCanc>");
  EXPECT_EQ(cte->CarregarTemplate("cancelarct.xml"), "<infCanc>Cancelamento nao autorizado</infCanc>");
  const std::string falta = (home / "CTE/Templates/3.00/SP/nenhum.xml").string();
  EXPECT_EQ(Falha([&] { cte->CarregarTemplate("nenhum.xml"); }), "EqbkCTeException: Arquivo de template não encontrado: " + falta);
  // The base class reads the name as given.
  TqbkCustomCTe& base = *cte;
  EXPECT_EQ(base.TqbkCustomCTe::CarregarTemplate((pasta / "cancelarct.xml").string()).substr(0, 9), "<infCanc>");
  EXPECT_EQ(Falha([&] { base.TqbkCustomCTe::CarregarTemplate(falta); }),
            "EqbkCTeTemplateNotFoundException: Arquivo de template não encontrado: " + falta);

  // Envelopes: the state's code, four characters of the version, the body as it is.
  fb::writeFileAtomic(home / "CTE/Templates/3.00a/RJ/teste_soap.xml", "<e uf=\"%s\" v=\"%s\">%s</e>");
  cte->SetVersaoManual(vm300a);
  cte->SetLocal("RJ");
  EXPECT_EQ(cte->MontarEnvelope("teste_soap.xml", "<b>100%s</b>"), "<e uf=\"33\" v=\"3.00\"><b>100%s</b></e>");
  fb::writeFileAtomic(home / "CTE/Templates/3.00a/RJ/teste_soap.xml", "%s%s%s%s");
  EXPECT_NE(Falha([&] { cte->MontarEnvelope("teste_soap.xml", "x"); }), "nada lançado");
}

TEST_F(CTeOperacoesTest, RequestsAreCheckedAgainstTheSchemaOfTheirCommand) {
  const std::string pedido = fb::formatMessage(cr::kConsultaRecibo, "2", "351000000012345");
  const std::string errado = fb::formatMessage(cr::kConsultaRecibo, "2", "35100000001234X");
  const std::string versao = (home / "CTE/Esquemas/3.00/").string();
  // "MappingCTe.txt" is the installed "MappingCte.txt".
  EXPECT_EQ(cte->ObterArquivoEsquema("CONSULTARECIBO"), versao + "PL_CTe_300a/consReciCTe_v3.00.xsd");
  // Validation off: nothing is validated, but a command must still have its schema.
  cte->ErrosValidador().push_back("antigo");
  cte->ValidarEsquemaComando(errado, "CONSULTARECIBO");
  EXPECT_TRUE(cte->ErrosValidador().empty());
  EXPECT_EQ(Falha([&] { cte->ValidarEsquemaComando(pedido, "STATUS"); }),
            "EqbkCTeCheckParams: Não foi encontrado mapeamento de esquema XML para o comando STATUS");

  cte->ValidarEsquemaAntesEnvio = true;
  cte->ValidarEsquemaComando(pedido, "CONSULTARECIBO");
  EXPECT_TRUE(cte->ErrosValidador().empty());
  const std::string falha = Falha([&] { cte->ValidarEsquemaComando(errado, "CONSULTARECIBO"); });
  ASSERT_FALSE(cte->ErrosValidador().empty());
  EXPECT_EQ(falha, "EqbkCTeSchemaValidationException: O arquivo contém 1 ou mais erros no de validação de esquema " +
                       cte->ErrosValidador().front());
  EXPECT_NE(falha.find("nRec"), std::string::npos) << falha;

  cte->SetMappingFileName("outro.txt");
  EXPECT_EQ(Falha([&] { cte->ObterArquivoEsquema("ENVIO"); }),
            "EqbkCTeFileNotFoundException: Arquivo " + versao + "outro.txt utilizado na validação de esquema, não foi encontrado");
}

TEST_F(CTeOperacoesTest, TheDocumentVersionMustSuitTheManual) {
  struct Caso {
    const char* xml;
    TVersaoManualCTe manual;
    bool aceita;
  } casos[] = {
      {"<CTe versao=\"2.00\"/>", vm200a, true},  {"<CTe versao=\"2.00\"/>", vm300, false},
      {"<CTe versao=\"3.00\"/>", vm300a, true},  {"<CTe/>", vm300, true},
      {"<CTe versao=\"1.04\"/>", vm104, true},   {"<CTe versao=\"1.03\"/>", vm104, false},
  };
  for (const auto& c : casos) {
    SCOPED_TRACE(c.xml);
    cte->SetVersaoManual(c.manual);
    EXPECT_EQ(Falha([&] { cte->ValidarVersaoXML(c.xml); }) == "nada lançado", c.aceita);
  }
  cte->SetVersaoManual(vm300);
  EXPECT_EQ(Falha([&] { cte->ValidarVersaoXML("<CTe versao=\"2.00\"/>"); }),
            "EqbkCTeVersaoManualException: A VersaoManual: 3.00 não é compatível com a versão do XML informado: 2.00");
}

// ---- logs ---------------------------------------------------------------------------------------

TEST_F(CTeOperacoesTest, LogNamesCarryTheTimeAndStayInTheLogFolder) {
  fb::setClockSource([] { return fb::localTimePoint({2024, 5, 3, 9, 5, 7, 45}); });
  const std::string chave = cr::accessKey(testpki::kCnpjEmpresa, 1);
  EXPECT_EQ(cte->GerarNomeArquivoLog("ped-can", chave), "2024-05-03-09-05-07-45-" + chave + "-ped-can.xml");
  EXPECT_EQ(cte->GerarNomeArquivoLog("env-lot", ""), "2024-05-03-09-05-07-45-env-lot.xml");
  const std::string nome = cte->GerarNomeArquivoLog("ped-can", "../../x");
  fb::setClockSource({});
  EXPECT_EQ(nome, "2024-05-03-09-05-07-45-______x-ped-can.xml");
  const std::string arquivo = cte->GravarLog("<a/>", "ped-can", "../../x", nome);
  EXPECT_EQ(arquivo, (pastaLog() / nome).string());
  EXPECT_EQ(ArquivosDe(pastaLog()), std::vector<std::string>{nome});
}

TEST_F(CTeOperacoesTest, EachLogIsOneWholeFileAnnouncedOnce) {
  std::vector<std::string> logs, conteudos;
  cte->OnLog = [&](const std::string& tipo, const std::string& id, const std::string& arquivo) {
    logs.push_back(tipo + "|" + id + "|" + arquivo);
  };
  cte->SetOnLogContent([&](const std::string& tipo, const std::string& conteudo, const std::string&, const std::string& id) {
    conteudos.push_back(tipo + "|" + id + "|" + conteudo);
  });
  const std::string log = pastaLog().string() + "/";
  cte->GravarLog("<primeiro/>", "env-lot", "7", "lote-env-lot.xml");
  cte->GravarLog("<segundo/>", "env-lot", "7", "lote-env-lot.xml");
  EXPECT_EQ(fb::readFile(pastaLog() / "lote-env-lot.xml"), "<segundo/>");
  EXPECT_EQ(cte->UltimoLogEnvio, log + "lote-env-lot.xml");
  // Without a name, the utility object names it.
  EXPECT_EQ(cte->GravarLog("<ret/>", "rec", "7"), log + "7-rec.xml");
  EXPECT_EQ(cte->UltimoLogRetorno, log + "7-rec.xml");
  EXPECT_EQ(logs, (std::vector<std::string>{"env-lot|7|" + log + "lote-env-lot.xml", "env-lot|7|" + log + "lote-env-lot.xml",
                                            "rec|7|" + log + "7-rec.xml"}));
  EXPECT_EQ(conteudos, (std::vector<std::string>{"env-lot|7|<primeiro/>", "env-lot|7|<segundo/>", "rec|7|<ret/>"}));

  // Logs off: nothing written, the bare name remembered, both events all the same.
  cte->SetLogConteudoAtivo(false);
  logs.clear(), conteudos.clear();
  cte->GravarLog("<ped/>", "ped-rec", "351000000012345");
  EXPECT_EQ(cte->UltimoLogEnvio, "351000000012345-ped-rec.xml");
  EXPECT_EQ(logs, std::vector<std::string>{"ped-rec|351000000012345|351000000012345-ped-rec.xml"});
  EXPECT_EQ(conteudos.size(), 1u);
  EXPECT_EQ(ArquivosDe(pastaLog()).size(), 2u);

  // A log folder that cannot be made.
  cte->SetLogConteudoAtivo(true);
  fb::writeFileAtomic(home / "bloqueio", "x");
  cte->SetDiretorioLog("bloqueio/Log");
  EXPECT_EQ(Falha([&] { cte->GravarLog("<a/>", "rec", "1"); }),
            "EqbkCTeLogException: Diretório de log não pode ser criado ou está vazio: " + (home / "bloqueio/Log/").string());
}

// ---- the answer out of the reply ------------------------------------------------------------------

TEST_F(CTeOperacoesTest, TheAnswerIsTheSameWhetherTheReplyIsWholeOrItsResult) {
  const std::string ns = cte->GetNamespace();
  // A call as the operations make it; `resultado` empty gives the whole reply.
  auto chamar = [&](const std::string& url, const std::string& soap, const std::string& corpo, const std::string& servico,
                    const std::string& operacao, const std::string& resultado) {
    return cte->ChamarServicoCTe(url, cte->MontarEnvelope(soap, corpo), "/wsdl/" + servico,
                                 resultado, ns + "/wsdl/" + servico + "/" + operacao);
  };
  struct Caso {
    std::string url, soap, corpo, servico, operacao, resultado, resposta;
  };
  const std::string lote = fb::formatMessage(cr::kEnviCTe, "1", assinarCte(cr::cte(testpki::kCnpjEmpresa, 1)));
  std::vector<Caso> casos = {
      {cte->ObterUrlRecepcao(), "enviarct_soap.xml", lote, "CteRecepcao", "cteRecepcaoLote", "cteRecepcaoLoteResult",
       "retEnviCte"},
      {cte->ObterUrlInutilizacao(), "inutilizarct_soap.xml", assinarInutilizacao(10, 12), "CteInutilizacao",
       "cteInutilizacaoCT", "cteInutilizacaoCTResult", "retInutCTe"},
  };
  std::string nRec;
  for (int i = 0; i < 3; ++i) {
    if (i == 2) {
      ASSERT_EQ(nRec.size(), 15u);
      casos.push_back({cte->ObterUrlRetRecepcao(), "consultarecibo_soap.xml",
                       fb::formatMessage(cr::kConsultaRecibo, "2", nRec), "CteRetRecepcao", "cteRetRecepcao",
                       "cteRetRecepcaoResult", "retConsReciCTe"});
    }
    const auto& c = casos[i];
    SCOPED_TRACE(c.resposta);
    scenario("");
    const std::string inteira = chamar(c.url, c.soap, c.corpo, c.servico, c.operacao, "");
    // The same request again is answered alike (a repeated voiding or batch is a rejection with
    // its own text, so the result form is asked of the same reply).
    const std::string resultado = *fb::platform::extractElementInner(inteira, c.resultado);
    ASSERT_NE(inteira.find("Envelope"), std::string::npos) << inteira;
    const std::string a = cte->ExtrairRetorno(inteira), b = cte->ExtrairRetorno(resultado);
    EXPECT_EQ(a, b);
    EXPECT_EQ(a.rfind("<" + c.resposta, 0), 0u) << a;
    EXPECT_NE(a.find("xmlns=\"" + ns + "\""), std::string::npos) << a;
    if (i == 0) nRec = tag(a, "nRec");
  }
  // The result form as the layer hands it back.
  const std::string direto = chamar(casos[2].url, casos[2].soap, casos[2].corpo, "CteRetRecepcao", "cteRetRecepcao",
                                    "cteRetRecepcaoResult");
  EXPECT_EQ(cte->ExtrairRetorno(direto).rfind("<retConsReciCTe", 0), 0u);

  // Anything else comes back as it came; what is no XML cannot be searched.
  for (const std::string& outro : {std::string("<outro><x>1</x></outro>"),
                                   "<soap:Envelope xmlns:soap=\"" + cr::S12 + "\"><soap:Body><r><retEventoCTe/></r></soap:Body></soap:Envelope>"})
    EXPECT_EQ(cte->ExtrairRetorno(outro), outro);
  EXPECT_EQ(Falha([&] { cte->ExtrairRetorno("Serviço indisponível"); }).rfind(
                "EqbkCTeException: Não foi possível desenvelopar o XML. Erro: ", 0),
            0u);
  EXPECT_NE(Falha([&] { cte->ExtrairRetorno("Serviço indisponível"); }).find("  XML: Serviço indisponível"), std::string::npos);
}

// A reply is read for its elements only: a comment in it (the service may pad a reply with a large
// one) is left out of the answer taken from it, and the answer and the values read of a reply are
// those of the same reply without comments, a value split by a comment read whole.
TEST_F(CTeOperacoesTest, TheCommentsOfAReplyAreLeftOutOfWhatIsReadOfIt) {
  const std::string ns = cte->GetNamespace();
  const std::string chave = "35240111222333000181570010000001011000000013";
  const std::string ret = "<retConsReciCTe xmlns=\"" + ns + "\" versao=\"3.00\"><!--" + std::string(4096, 'x') +
                          "--><tpAmb>2</tpAmb><nRec>3510000<!-- a -->00000001</nRec><cStat>104</cStat>"
                          "<protCTe versao=\"3.00\"><!-- b --><infProt><chCTe>" + chave +
                          "</chCTe><nProt>1352400<!---->00000001</nProt><cStat>100</cStat></infProt></protCTe>"
                          "</retConsReciCTe>";
  auto semComentarios = [](std::string t) {
    for (auto p = t.find("<!--"); p != std::string::npos; p = t.find("<!--", p)) t.erase(p, t.find("-->", p) + 3 - p);
    return t;
  };
  const std::vector<std::string> respostas = {
      ret,
      "<!-- antes -->" + ret + "<!-- depois -->",
      "<soap:Envelope xmlns:soap=\"" + cr::S12 + "\"><!-- c --><soap:Body><cteRetRecepcaoResult>" + ret +
          "</cteRetRecepcaoResult></soap:Body></soap:Envelope>",
  };
  for (const std::string& r : respostas) {
    SCOPED_TRACE(r.substr(0, 80));
    const std::string limpa = semComentarios(r);
    ASSERT_EQ(limpa.find("<!--"), std::string::npos);
    const std::string a = cte->ExtrairRetorno(r);
    EXPECT_EQ(a, cte->ExtrairRetorno(limpa));
    EXPECT_EQ(a.find("<!--"), std::string::npos) << a;
    EXPECT_EQ(a.rfind("<retConsReciCTe", 0), 0u) << a;
    EXPECT_EQ(TqbkCTeXmlUtils::ObterChCTe(a), chave);
    for (const std::string& t : {r, a}) {
      EXPECT_EQ(cte->ExtrairProtocolo(t), "135240000000001");
      EXPECT_EQ(cte->ExtrairRecibo(t), "351000000000001");
      EXPECT_EQ(TqbkCTeXmlUtils::ObterChCTe(t), TqbkCTeXmlUtils::ObterChCTe(semComentarios(t)));
    }
  }
  // A protocol inside a comment is none; what is no XML is still refused.
  EXPECT_EQ(cte->ExtrairProtocolo("<r><!-- <protCTe><infProt><nProt>1</nProt></infProt></protCTe> --></r>"), "");
  EXPECT_NE(Falha([&] { cte->ExtrairRetorno("<a><!-- x --></b>"); })
                .find("Não foi possível desenvelopar o XML. Erro: XML inválido"),
            std::string::npos);
}
