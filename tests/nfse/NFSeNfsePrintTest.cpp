// The print object: loading an issued NFS-e into the print datasets, the "Config" record, field
// access and edits, and what the print engine is handed (parameters in their order and the print
// XML), with a stand-in engine.
#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "common/xml/XPath.h"
#include "fiscal/nfse/qbkNFSe.h"
#include "tests/common/MensagemExcecao.h"
#include "tests/nfse/NFSeNfsePrintTeste.h"

using namespace nfseimpressao;

namespace {

// The texts an XPath selects.
std::vector<std::string> textos(const std::string& xml, const std::string& xpath) {
  const fb::xml::Document doc = fb::xml::Document::parse(xml);
  const fb::xml::XPath xp(doc);
  std::vector<std::string> r;
  for (const auto& n : xp.select(xpath)) r.push_back(n.text());
  return r;
}
std::string texto(const std::string& xml, const std::string& xpath) {
  auto t = textos(xml, xpath);
  return t.empty() ? "(ausente)" : t.front();
}

std::vector<std::string> nomesDasLinhas(const std::string& parametros) {
  std::vector<std::string> r;
  for (const auto& l : fb::split(fb::replaceAll(parametros, "\r", ""), '\n'))
    if (!l.empty()) r.push_back(l.substr(0, l.find('=')));
  return r;
}

}  // namespace

TEST(NFSeTextoLivre, FreeTextElementsAreListedAndTreated) {
  struct Caso {
    const char* nome;
    std::string xml;
    std::vector<std::string> listados;
    std::string esperado;  // the text of the treated element ("" when the XML must stay as it was)
    std::string xpath;
  };
  const std::vector<Caso> casos = {
      {"a reference still written is resolved once",
       "<Impressao><DadosNFSe><Registro><DiscriminacaoServico>a &amp;quot;b&amp;quot; &amp;amp; c</DiscriminacaoServico>"
       "</Registro></DadosNFSe></Impressao>",
       {"DiscriminacaoServico"}, "a \"b\" & c", "//DiscriminacaoServico"},
      {"a Descricao below a detail element is left alone",
       "<Impressao><DadosNFSe><Registro><Itens><Registro2><Descricao>x &amp;lt; y</Descricao></Registro2></Itens>"
       "</Registro></DadosNFSe></Impressao>",
       {"Descricao", "descricao"}, "", ""},
      {"only the first discrimination tag; party names; descricao in any case",
       "<Impressao><D><Registro><Discriminacao>1</Discriminacao><DiscServ>2</DiscServ>"
       "<RazaoSocialTomador>T &amp;amp; F</RazaoSocialTomador><DESCRICAOSERVICO>z</DESCRICAOSERVICO></Registro></D></Impressao>",
       {"Discriminacao", "RazaoSocialTomador", "descricaoServico"}, "T & F", "//RazaoSocialTomador"},
      {"no free text: unchanged", "<Impressao><D><Registro><Numero>1</Numero></Registro></D></Impressao>", {}, "", ""},
  };
  for (const auto& c : casos) {
    SCOPED_TRACE(c.nome);
    const auto nomes = TqbkPrintNfseDatasets::ListarCamposTextoLivre(c.xml);
    EXPECT_EQ(nomes, c.listados);
    const std::string r = TqbkPrintNfseDatasets::TratarCamposTextoLivre(c.xml, nomes);
    if (c.xpath.empty())
      EXPECT_EQ(r, c.xml);
    else
      EXPECT_EQ(texto(r, c.xpath), c.esperado) << r;
  }
  // Not well formed: the named elements' texts are escaped where they occur.
  const std::string quebrado = "<Impressao><Registro><Discriminacao>a < b</Discriminacao></Registro><X>a < b</X>";
  EXPECT_EQ(TqbkPrintNfseDatasets::TratarCamposTextoLivre(quebrado, {"Discriminacao"}),
            "<Impressao><Registro><Discriminacao>a &lt; b</Discriminacao></Registro><X>a &lt; b</X>");
  // An element never closed ends the search.
  EXPECT_EQ(TqbkPrintNfseDatasets::TratarCamposTextoLivre("<a><Discriminacao>x", {"Discriminacao"}), "<a><Discriminacao>x");
}

TEST(NFSeTextoLivre, LineBreaksAndPrologAreNormalised) {
  EXPECT_EQ(TqbkNfsePrint::NormalizarQuebrasTexto("<?xml version=\"1.0\" encoding=\"UTF-8\"?><a>1&LT;BR /&gt;2&lt;/br&gt;3"
                                                  "&lt;br/&gt;4</a>"),
            "<a>1\n2\n3\n4</a>");
  // The prolog in another spelling stays.
  EXPECT_EQ(TqbkNfsePrint::NormalizarQuebrasTexto("<?xml version='1.0'?><a/>"), "<?xml version='1.0'?><a/>");
}

TEST_F(ImpressaoNFSe, EveryDispatchingComponentOwnsAPrintObject) {
  ASSERT_NE(dynamic_cast<TqbkNfsePrint*>(c->GetNfsePrint()), nullptr);
  EXPECT_NE(dynamic_cast<TqbkPrintNfseDatasets*>(c->GetPrintDatasets()), nullptr);
  EXPECT_EQ(impressao().GetNomeArquivoRTM(), "ModeloImpressao.rtm");
}

TEST_F(ImpressaoNFSe, LoadingAnIssuedNoteFillsTheDatasetsAndConfig) {
  Nota n;
  n.discriminacao = "LINHA 1\nLINHA 2";
  impressao().CarregarXml(resposta({comp1(n)}));

  auto& p = impressao();
  EXPECT_EQ(p.Campo("NumeroNfse").AsString(), "4711");
  EXPECT_EQ(p.Campo("CodigoVerificacao").AsString(), "AB12CD34");
  EXPECT_EQ(p.Campo("RazaoSocialTomador").AsString(), "CLIENTE EXEMPLAR SA");
  EXPECT_EQ(p.Campo("ValorLiquidoNfse").AsString(), "1393.31");
  EXPECT_EQ(p.Campo("DiscriminacaoServico").AsString(), "LINHA 1|LINHA 2");
  // Fields the robot fills for some cities exist although no path fills them.
  for (const char* campo : {"NomeFantasiaPrestador", "TelefoneTomador", "NumeroEnderecoPrestador", "CodigoMunicipio",
                            "CodigoMunicipioPrestador", "RegimeEspecialTributacao", "CpfPrestador"})
    EXPECT_TRUE(p.ExisteCampo(campo)) << campo;
  EXPECT_FALSE(p.ExisteCampo("NaoExiste"));
  EXPECT_EQ(MensagemDaExcecao<EqbkNFSeException>([&] { p.Campo("NaoExiste"); }), "Campo \"NaoExiste\" não encontrado");
  EXPECT_EQ(MensagemDaExcecao<fb::engine::EqbkXSDException>([&] { p.ObterHandlerDataset("Outro"); }),
            "DataSet Outro não foi encontrado");

  struct Esperado {
    const char* campo;
    std::string valor;
  };
  const std::vector<Esperado> esperados = {
      {"ModoImpressao", "3"},
      {"DiretorioTemplates", c->ObterDiretorioTemplatesCidade()},
      {"SecretariaResponsavel", "Secretaria Municipal de Fazenda"},  // the lower-case prefix sets nothing
      {"SubtituloNFSe", "NOTA FISCAL ELETRÔNICA DE SERVIÇO - NFS-e"},
      {"SubtituloRPS", "RECIBO PROVISÓRIO DE SERVIÇO - RPS"},
      {"NomeCidade", "TESTEIMPRESSAO"},
      {"NomePadrao", "TesteImpressao"},
      {"Ambiente", "2"},
      {"Titulo", "Nota"},  // from "CampoImpressao_Titulo"
      {"ArquivoMunicipios", (home / "NFS/Templates/Impressao/municipios.txt").string()},
      {"BrasaoMunicipio", (home / "NFS/Templates/Impressao/Brasoes/TESTEIMPRESSAO.jpg").string()},
  };
  for (const auto& e : esperados) EXPECT_EQ(config(e.campo), e.valor) << e.campo;

  // The print XML of the load: the first dataset, then "Config".
  const std::string x = p.GetXmlImpressao();
  EXPECT_EQ(texto(x, "/Impressao/DadosNFSe/Registro/NumeroNfse"), "4711") << x;
  EXPECT_EQ(texto(x, "/Impressao/Config/Registro/Titulo"), "Nota");
  EXPECT_EQ(texto(p.GetXmlRegistro(), "/Impressao/Registro/Nfse/CompNfse/Nfse/InfNfse/Numero"), "4711");
}

TEST_F(ImpressaoNFSe, ConfigFallbacksFollowTheSettingsTheCityAndTheCollection) {
  const fs::path impressao_ = home / "NFS/Templates/Impressao";
  Nota n;
  // A coat of arms in the collection's folder wins over the default; the city's folder over both.
  nfsetest::gravar(impressao_ / "TesteImpressao" / "TESTEIMPRESSAO.jpg", "x");
  nfsetest::gravar(home / "NFS/Templates/TesteImpressao/municipios.txt", "1=A\n");
  impressao().CarregarXml(resposta({comp1(n)}));
  EXPECT_EQ(config("BrasaoMunicipio"), (impressao_ / "TesteImpressao/TESTEIMPRESSAO.jpg").string());
  EXPECT_EQ(config("ArquivoMunicipios"), (home / "NFS/Templates/TesteImpressao/municipios.txt").string());

  nfsetest::gravar(impressao_ / "TESTEIMPRESSAO" / "TESTEIMPRESSAO.jpg", "x");
  nfsetest::gravar(home / "NFS/Templates/TESTEIMPRESSAO/municipios.txt", "1=A\n");
  impressao().CarregarXml(resposta({comp1(n)}));
  EXPECT_EQ(config("BrasaoMunicipio"), (impressao_ / "TESTEIMPRESSAO/TESTEIMPRESSAO.jpg").string());
  EXPECT_EQ(config("ArquivoMunicipios"), (home / "NFS/Templates/TESTEIMPRESSAO/municipios.txt").string());

  // The print settings come first when their files exist; a missing one is passed over.
  c->GetConfiguracoesImpressao().SetBrasaoMunicipio((home / "naoexiste.jpg").string());
  c->GetConfiguracoesImpressao().SetArquivoMunicipios((home / "municipios-teste.txt").string());
  impressao().CarregarXml(resposta({comp1(n)}));
  EXPECT_EQ(config("BrasaoMunicipio"), (impressao_ / "TESTEIMPRESSAO/TESTEIMPRESSAO.jpg").string());
  EXPECT_EQ(config("ArquivoMunicipios"), (home / "municipios-teste.txt").string());

  // The caller's value wins over the city file's "CampoImpressao_" key when set afterwards.
  impressao().DefinirValorConfig("Titulo", "Outro");
  EXPECT_EQ(config("Titulo"), "Outro");
}

// What a comment of the reply holds never reaches the print: a reply padded with comments (in its
// message, between its notes, inside a note's text) loads the register and the fields of the same
// reply without them, and the marks of a comment inside a CDATA section are that section's text.
TEST_F(ImpressaoNFSe, CommentsOfTheReplyStayOutOfTheRegister) {
  const auto carregar = [&](const std::string& xml) {
    impressao().CarregarXml(xml);
    return std::make_pair(impressao().GetXmlRegistro(), impressao().Campo("DiscriminacaoServico").AsString());
  };
  Nota n, comentada;
  comentada.discriminacao = "CONSULTORIA<!-- texto que some --> EM SISTEMAS";
  const std::string sem = resposta({comp1(n), comp1(n)});
  struct Caso {
    const char* nome;
    std::string xml;
  } casos[] = {
      {"no message", fb::replaceAll(sem, "<ListaNfse>", "<!--" + std::string(5000, 'x') + "--><ListaNfse>")},
      {"between the notes", resposta({comp1(n), "<!-- <CompNfse> -->", comp1(n)})},
      {"in a note's text", resposta({comp1(comentada), comp1(n)})},
      {"before the message, beside a processing instruction",
       "<?xml version=\"1.0\"?><!-- a --><?pi <!-- b -->?>" + sem + "<!-- c -->"},
  };
  const auto esperado = carregar(sem);
  for (const Caso& c : casos) {
    SCOPED_TRACE(c.nome);
    EXPECT_EQ(carregar(c.xml), esperado);
  }
  Nota cdata;
  cdata.discriminacao = "<![CDATA[A <!-- B --> C]]>";
  EXPECT_EQ(carregar(resposta({comp1(cdata)})).second, "A <!-- B --> C");
}

TEST_F(ImpressaoNFSe, LoadErrorsAndWarnings) {
  auto& p = impressao();
  EXPECT_EQ(MensagemDaExcecao<EqbkNFSeImpressaoException>([&] { p.DefinirValorConfig("Titulo", "x"); }),
            "Dataset de configurações de impressão não foi criado");
  EXPECT_EQ(MensagemDaExcecao<EqbkNFSeCheckParams>([&] { p.CarregarXml("", ""); }), "Xml não possui valor");

  // An RPS that is no XML and no delimited text: a warning, and the load goes on without it.
  p.CarregarXml(resposta({comp1(Nota{})}), "texto qualquer");
  EXPECT_EQ(RegisterGravado::Rps, "");
  EXPECT_NE(logErros().find("EqbkNFSeXmlInvalidoServico : XML do RPS é inválido."), std::string::npos) << logErros();
  EXPECT_EQ(p.Campo("NumeroNfse").AsString(), "4711");

  // A delimited RPS text (its second line a "2RPS" line) reaches the register command unchanged.
  const std::string tx2 = "1|001|12345\r\n2RPS|61|A|1\r\n9|1";
  p.CarregarXml(resposta({comp1(Nota{})}), tx2);
  EXPECT_EQ(RegisterGravado::Rps, tx2);

  // An NFS-e that is no XML: the warning names the NFS-e; the register command then refuses it.
  EXPECT_THROW(p.CarregarXml("isto nao e xml"), std::exception);
  EXPECT_NE(logErros().find("EqbkNFSeXmlInvalidoServico : XML da NFSe é inválido."), std::string::npos) << logErros();
}

TEST_F(ImpressaoNFSe, EditedFieldsReachTheEngineWithTheParametersInOrder) {
  Nota n;
  n.discriminacao = "PE&#199;AS &lt;A&gt; &amp; C &amp;quot;X&amp;quot;";
  auto& p = impressao();
  p.CarregarXml(resposta({comp1(n)}));
  // The robot's walk: fill an empty field of every record.
  for (p.Primeiro(); !p.Fim(); p.Proximo()) {
    p.Editar();
    p.Campo("NomeFantasiaPrestador").SetAsString("MODELO");
    p.Salvar();
  }
  p.SetNomeImpressora("Fila_Padrao");
  c->GetConfiguracoesImpressao().SetQtdeCopias(2);
  p.ExportarDocumentoParaPDF("", "", (home / "saida" / "nota.pdf").string(), 1);

  ASSERT_EQ(motor->chamadas.size(), 1u);
  const auto& ch = motor->chamadas.front();
  EXPECT_EQ(ch.funcao, "Exportar");
  EXPECT_EQ(nomesDasLinhas(ch.s.Parametros),
            (std::vector<std::string>{"ArquivoRtm", "QtdeCopias", "ArquivoMunicipios", "DiretorioImagens", "ModoImpressao",
                                      "LogotipoEmitente", "BrasaoMunicipio", "FormatoExportacao", "MappingFile",
                                      "SalvarComo", "Impressora"}))
      << ch.s.Parametros;
  EXPECT_EQ(ch.s.Modelo, (home / "NFS/Templates/Impressao/ModeloImpressao.rtm").string());
  EXPECT_EQ(ch.s.ArquivoDestino, (home / "saida" / "nota.pdf").string());
  EXPECT_EQ(ch.s.Copias, 2);
  EXPECT_EQ(ch.s.FormatoExportacao, 1);
  EXPECT_EQ(ch.s.Impressora, "Fila_Padrao") << "an export passes no printer: NomeImpressora stands";

  // The print XML: the edit, and the free text with its references resolved once.
  const std::string& x = ch.s.DadosImpressao;
  EXPECT_EQ(texto(x, "/Impressao/DadosNFSe/Registro/NomeFantasiaPrestador"), "MODELO") << x;
  EXPECT_EQ(texto(x, "/Impressao/DadosNFSe/Registro/DiscriminacaoServico"), "PEÇAS <A> & C \"X\"") << x;
  EXPECT_EQ(texto(p.GetXmlImpressao(), "/Impressao/DadosNFSe/Registro/DiscriminacaoServico"), "PEÇAS <A> & C &quot;X&quot;");
  // The pictures and the table named by "Config" go with the print.
  bool municipios = false;
  for (const auto& [nome, arquivo] : ch.s.Arquivos)
    if (nome == "ArquivoMunicipios") municipios = arquivo == (home / "NFS/Templates/Impressao/municipios.txt").string();
  EXPECT_TRUE(municipios);

  // Printing: the printer argument, else NomeImpressora; neither: no "Impressora" line.
  p.ImprimirDocumento("", "", "");
  EXPECT_EQ(motor->chamadas.back().funcao, "Imprimir");
  EXPECT_NE(motor->chamadas.back().s.Parametros.find("\r\nImpressora=Fila_Padrao\r\n"), std::string::npos);
  EXPECT_EQ(motor->chamadas.back().s.Parametros.find("SalvarComo="), std::string::npos);
  p.ImprimirDocumento("", "", "Outra");
  EXPECT_EQ(motor->chamadas.back().s.Impressora, "Outra");
  p.SetNomeImpressora("");
  p.ImprimirDocumento();
  EXPECT_EQ(motor->chamadas.back().s.Parametros.find("Impressora="), std::string::npos) << motor->chamadas.back().s.Parametros;

  // Passing an XML reloads the note: earlier edits are gone.
  p.ImprimirDocumento(resposta({comp1(n)}));
  EXPECT_EQ(texto(motor->chamadas.back().s.DadosImpressao, "/Impressao/DadosNFSe/Registro/NomeFantasiaPrestador"), "");
}

TEST_F(ImpressaoNFSe, DebugModeAddsItsLine) {
  impressao().CarregarXml(resposta({comp1(Nota{})}));
  impressao().DefinirValorConfig("DebugMode", "TRUE");
  impressao().ExportarDocumentoParaPDF("", "", (home / "n.pdf").string());
  const auto linhas = nomesDasLinhas(motor->chamadas.back().s.Parametros);
  ASSERT_GE(linhas.size(), 2u);
  EXPECT_EQ(linhas[linhas.size() - 2], "DebugMode");
}

TEST_F(ImpressaoNFSe, AMissingLogoOrATargetInUsePrintsNothing) {
  auto& p = impressao();
  p.CarregarXml(resposta({comp1(Nota{})}));
  const std::string pdf = (home / "nota.pdf").string();

  p.DefinirValorConfig("LogotipoEmitente", (home / "falta.png").string());
  EXPECT_EQ(MensagemDaExcecao<EqbkNFSeImpressaoException>([&] { p.ExportarDocumentoParaPDF("", "", pdf); }),
            "A ação não pode ser concluída porque o arquivo \"" + (home / "falta.png").string() +
                "\" referente ao LogotipoEmitente não existe.");
  p.DefinirValorConfig("LogotipoEmitente", "");

  nfsetest::gravar(pdf, "%PDF");
  const int fd = ::open(pdf.c_str(), O_RDWR);
  ASSERT_GE(fd, 0);
  ASSERT_EQ(::flock(fd, LOCK_EX | LOCK_NB), 0);
  EXPECT_EQ(MensagemDaExcecao<EqbkNFSeImpressaoException>([&] { p.ExportarDocumentoParaPDF("", "", pdf); }),
            "A ação não pode ser concluída porque o arquivo \"" + pdf +
                "\" encontra-se em uso. Feche o arquivo e tente novamente");
  ::close(fd);
  EXPECT_TRUE(motor->chamadas.empty());

  // Released, it is written again.
  p.ExportarDocumentoParaPDF("", "", pdf);
  EXPECT_EQ(motor->chamadas.size(), 1u);
}

TEST_F(ImpressaoNFSe, EveryMappingFileDeclaresTheSamePrintFields) {
  // The field names of each print dataset, in order, for one mapping file.
  auto campos = [&](const fs::path& mapping, const std::string& nome) {
    TqbkPrintNfseDatasets d;
    d.SetMappingFileName(mapping.string());
    d.GenerateDataSets(nome);
    std::vector<std::string> r;
    for (const auto& f : d.GetDataSets().GetItem(0)->FieldList()) r.push_back(f->FieldName());
    return r;
  };
  const fs::path esquemas = home / "NFS/Esquemas";
  for (const char* nome : {"DadosNFSe", "DadosRPS", "Config"}) {
    const auto referencia = campos(esquemas / "ABRASF/Mapping.txt", nome);
    EXPECT_GT(referencia.size(), 10u) << nome;
    for (const char* colecao : {"ABRASF", "ABRASF22", "Abrasf21"})
      for (const char* arquivo : {"Mapping.txt", "MappingEnvioSincrono.txt"}) {
        SCOPED_TRACE(std::string(colecao) + "/" + arquivo + " " + nome);
        auto c = campos(esquemas / colecao / arquivo, nome);
        // 2.x adds the ISS exigibility; everything else is shared, in the same order.
        c.erase(std::remove(c.begin(), c.end(), "ExigibilidadeISS"), c.end());
        EXPECT_EQ(c, referencia);
      }
  }
}
