// The NFS-e reply converter with the shipped profiles: the replies the stand-in gave in each
// ABRASF 1.x and 2.x scenario (data/nfse-retornos/, captured from its reply log files) against
// golden results, the replies that are no message (fault, proxy page, empty text, other
// encodings), and the profile chain of the scripts folder (precedence, cycles, faulty profiles,
// nothing run).
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <filesystem>
#include <functional>
#include <string>
#include <tuple>
#include <vector>

#include "common/Encoding.h"
#include "common/Paths.h"
#include "common/Text.h"
#include "common/xml/XmlDocument.h"
#include "platform/nfse/ConversorRetornoNFSe.h"
#include "tests/common/TempDir.h"

using namespace fb::platform;
namespace fs = std::filesystem;

namespace {

const fs::path kScripts = fs::path(FISCO_SOURCE_DIR) / "fiscal/nfse/dados/Scripts";
const fs::path kRetornos = fs::path(FISCO_SOURCE_DIR) / "tests/platform/data/nfse-retornos";

using T = TTipoConversaoNFSe;

// One note as the golden table writes it: the fields in the result's order; the XML by the
// element it must be.
struct NotaEsperada {
  std::string CNPJ, InscricaoMunicipal, SerieRPS, NumeroRPS, NumeroNFSe, DataEmissao, CodigoVerificacao, Situacao,
      DataCancelamento, ChaveCancelamento, Tipo, raizXML;
};
struct Caso {
  const char* arquivo;
  T tipo;
  int status;
  std::string motivo, protocolo, dataCancelamento;
  std::vector<NotaEsperada> notas;
};

const std::string kCnpj = "11222333000181", kIm = "12345";
const std::string kD1 = "2026-12-14T02:47:01-03:00", kD2 = "2026-12-14T02:47:02-03:00",
                  kD3 = "2026-12-14T02:47:03-03:00";

NotaEsperada nota(const std::string& rps, const std::string& nfse, const std::string& data, const std::string& verif,
                  const std::string& raiz = "<CompNfse", const std::string& situacao = "1",
                  const std::string& cancelamento = "") {
  return {kCnpj, kIm, "A", rps, nfse, data, verif, situacao, cancelamento, nfse, "1", raiz};
}

TConversorRetornoNFSe conversor(const fs::path& scripts = kScripts, const std::string& cidade = "DEMO") {
  TConversorRetornoNFSe c;
  c.DiretorioScripts = scripts;
  c.Cidade = cidade;
  return c;
}

void gravar(const fs::path& f, const std::string& texto) {
  fs::create_directories(f.parent_path());
  fb::writeFileAtomic(f, texto);
}

// A scripts folder of its own in the temporary folder, holding the shipped COMUNS profiles.
fs::path pastaScripts(const TempDir& aTmp) {
  const fs::path s = aTmp.path() / "Scripts";
  fs::create_directories(s);
  fs::copy(kScripts / "COMUNS", s / "COMUNS", fs::copy_options::recursive);
  return s;
}

}  // namespace

TEST(ConversorRetornoNFSe, EveryStandInScenarioConvertsToItsGoldenResult) {
  const std::string erroE4A02 = "E4 - Erro simulado E4; A02 - Erro simulado A02";
  const std::vector<Caso> casos = {
      // Sends: a protocol, protocol "0" (the city's own protocol, queried later), an error list.
      {"abrasf1-envio-protocolo", T::Envio, 0, "", "202600000000001", "", {}},
      {"abrasf2-envio-protocolo", T::Envio, 0, "", "202600000000003", "", {}},
      {"abrasf1-envio-protocolo-zero", T::Envio, 0, "", "0", "", {}},
      // The message alone, still escaped, as the component's reply log of a send keeps it.
      {"abrasf1-envio-protocolo-escapado", T::Envio, 0, "", "202600000000001", "", {}},
      {"abrasf1-envio-erros", T::Envio, 2, "S02 - Assinatura digital inválida.", "", "", {}},
      // Lots: not processed by message code and by Situacao, processed, processed with errors.
      {"abrasf1-lote-processando-codigo", T::ConsultaLote, 1, "E92 - Erro simulado E92", "", "", {}},
      {"abrasf2-lote-processando-situacao", T::ConsultaLote, 1, "X1 - Erro simulado X1", "", "", {}},
      {"abrasf1-lote-processado", T::ConsultaLote, 0, "", "", "", {nota("1", "1", kD1, "88F3ED02C")}},
      {"abrasf2-lote-processado", T::ConsultaLote, 0, "", "", "", {nota("1", "1", kD2, "8508E366B")}},
      {"abrasf1-lote-erros-e4-a02", T::ConsultaLote, 2, erroE4A02, "", "", {}},
      // Queries by RPS and by number; a note cancelled; an RPS not found.
      {"abrasf1-consulta-rps", T::ConsultaNFSePorRps, 0, "", "", "", {nota("1", "1", kD1, "88F3ED02C")}},
      {"abrasf2-consulta-rps", T::ConsultaNFSePorRps, 0, "", "", "", {nota("3", "3", kD2, "24037714F")}},
      {"abrasf1-consulta-numero", T::ConsultaNota, 0, "", "", "", {nota("1", "1", kD1, "88F3ED02C")}},
      {"abrasf1-consulta-numero-cancelada", T::ConsultaNota, 0, "", "", kD2,
       {nota("1", "1", kD1, "88F3ED02C", "<CompNfse", "2", kD2)}},
      {"abrasf1-consulta-rps-ausente", T::ConsultaNFSePorRps, 2, "S10 - RPS não encontrado.", "", "", {}},
      // Synchronous lot and GerarNfse; an RPS refused; 2.01's CDATA and its lot "all converted".
      {"abrasf2-sincrono", T::EnvioSincrono, 0, "", "202600000000005", "",
       {nota("4", "4", kD3, "9770609B5"), nota("5", "5", kD3, "1A851FE36")}},
      {"abrasf2-gerar", T::EnvioSincrono, 0, "", "", "", {nota("3", "3", kD2, "24037714F")}},
      {"abrasf2-sincrono-erros", T::EnvioSincrono, 2, "S05 - RPS já informado.", "202600000000006", "", {}},
      {"abrasf21-sincrono-cdata", T::EnvioSincrono, 0, "", "202600000000007", "", {nota("11", "1", kD3, "DD09917BE")}},
      {"abrasf21-sincrono-todos-convertidos", T::EnvioSincrono, 0,
       "L000 - Todos os RPS do arquivo foram convertidos em NFS-e com sucesso.", "202600000000008", "", {}},
      // Cancellation accepted and refused.
      {"abrasf1-cancelamento-aceito", T::Cancelamento, 0, "", "", kD2, {}},
      {"abrasf2-cancelamento-aceito", T::Cancelamento, 0, "", "", kD3, {}},
      {"abrasf1-cancelamento-recusado", T::Cancelamento, 2, "S09 - Esta NFS-e já está cancelada.", "", "", {}},
      {"abrasf2-cancelamento-recusado", T::Cancelamento, 2, "S09 - Esta NFS-e já está cancelada.", "", "", {}},
      // Reply forms: "ns4" prefixes nested, a bare InfNfse, CDATA and escaped text with "&#xD;".
      {"abrasf1-lote-ns4", T::ConsultaLote, 0, "", "", "",
       {nota("1", "1", "2026-12-14T02:47:42-03:00", "AAC699A7E", "<ns4:CompNfse"),
        nota("2", "2", "2026-12-14T02:47:42-03:00", "3C9BEB838", "<ns4:CompNfse")}},
      {"abrasf1-lote-infnfse", T::ConsultaLote, 0, "", "", "", {nota("1", "1", kD1, "88F3ED02C", "<InfNfse")}},
      {"abrasf1-lote-cdata-quebras", T::ConsultaLote, 0, "", "", "", {nota("1", "1", kD1, "88F3ED02C")}},
      {"abrasf1-lote-escapado-quebras", T::ConsultaLote, 0, "", "", "", {nota("1", "1", kD1, "88F3ED02C")}},
      // What is no message: a SOAP fault, a proxy's HTML page, an empty text.
      {"abrasf1-falha-soap", T::ConsultaLote, 2, "Falha simulada pelo authority-sim", "", "", {}},
      {"proxy-html", T::Envio, 2,
       "Retorno não é XML: 503 Service Unavailable 503 Service Unavailable O serviço está temporariamente indisponível.",
       "", "", {}},
      {"vazio", T::ConsultaNota, 2, "Retorno vazio", "", "", {}},
  };
  const TConversorRetornoNFSe c = conversor();
  const TPerfisConversaoNFSe perfis = c.Perfis();
  for (const auto& caso : casos) {
    SCOPED_TRACE(caso.arquivo);
    const TRetornoConvertidoNFSe r =
        c.Converter(perfis, caso.tipo, fb::readFile(kRetornos / (std::string(caso.arquivo) + ".xml")));
    EXPECT_EQ(r.Status, caso.status);
    EXPECT_EQ(r.Motivo, caso.motivo);
    EXPECT_EQ(r.Protocolo, caso.protocolo);
    EXPECT_EQ(r.DataCancelamento, caso.dataCancelamento);
    ASSERT_EQ(r.Notas.size(), caso.notas.size());
    for (std::size_t i = 0; i < r.Notas.size(); ++i) {
      const TNotaConvertida& n = r.Notas[i];
      const NotaEsperada& e = caso.notas[i];
      const std::vector<std::string> obtido = {n.CNPJ,      n.InscricaoMunicipal, n.SerieRPS, n.NumeroRPS,
                                               n.NumeroNFSe, n.DataEmissao,       n.CodigoVerificacao, n.Situacao,
                                               n.DataCancelamento, n.ChaveCancelamento, n.Tipo};
      const std::vector<std::string> esperado = {e.CNPJ,       e.InscricaoMunicipal, e.SerieRPS, e.NumeroRPS,
                                                 e.NumeroNFSe, e.DataEmissao,        e.CodigoVerificacao, e.Situacao,
                                                 e.DataCancelamento, e.ChaveCancelamento, e.Tipo};
      EXPECT_EQ(obtido, esperado) << "nota " << i;
      EXPECT_EQ(n.XML.rfind(e.raizXML, 0), 0u) << n.XML.substr(0, 80);
      EXPECT_TRUE(fb::xml::Document::isWellFormed(n.XML));
      EXPECT_NE(n.XML.find("Numero>" + e.NumeroNFSe + "</"), std::string::npos);
    }
  }
  // The prefixed note keeps its prefix, as the robot's mail and print look for "<ns4:Numero>".
  const auto ns4 = c.Converter(perfis, T::ConsultaLote, fb::readFile(kRetornos / "abrasf1-lote-ns4.xml"));
  ASSERT_FALSE(ns4.Notas.empty());
  EXPECT_NE(ns4.Notas[0].XML.find("<ns4:Numero>1</ns4:Numero>"), std::string::npos);
}

// Comments in a reply (between any two tags of the envelope, of the message escaped in its result
// element or in a CDATA section, a large one at the message's root) change nothing the conversion
// gives: the same status, reasons and notes, each note's XML without them.
TEST(ConversorRetornoNFSe, CommentsInAReplyChangeNothingOfItsConversion) {
  const TConversorRetornoNFSe c = conversor();
  const TPerfisConversaoNFSe perfis = c.Perfis();
  const auto comComentarios = [](std::string t) {
    t = fb::replaceAll(t, "><", "><!-- c --><");
    return fb::replaceAll(t, "&gt;&lt;", "&gt;&lt;!--" + std::string(4096, 'p') + "--&gt;&lt;");
  };
  int comparados = 0;
  for (const auto& arquivo : fs::directory_iterator(kRetornos)) {
    const std::string resposta = fb::readFile(arquivo.path());
    const std::string comentada = comComentarios(resposta);
    if (comentada == resposta) continue;
    for (T tipo : {T::Envio, T::EnvioSincrono, T::ConsultaLote, T::ConsultaNFSePorRps, T::ConsultaNota,
                   T::Cancelamento}) {
      SCOPED_TRACE(arquivo.path().filename().string() + " " + NomeTipoConversao(tipo));
      const TRetornoConvertidoNFSe a = c.Converter(perfis, tipo, resposta);
      const TRetornoConvertidoNFSe b = c.Converter(perfis, tipo, comentada);
      EXPECT_EQ(b.Status, a.Status);
      EXPECT_EQ(b.Motivo, a.Motivo);
      EXPECT_EQ(b.Protocolo, a.Protocolo);
      EXPECT_EQ(b.DataCancelamento, a.DataCancelamento);
      ASSERT_EQ(b.Notas.size(), a.Notas.size());
      for (std::size_t i = 0; i < a.Notas.size(); ++i) {
        const TNotaConvertida &x = a.Notas[i], &y = b.Notas[i];
        EXPECT_EQ(std::tie(y.CNPJ, y.InscricaoMunicipal, y.SerieRPS, y.NumeroRPS, y.NumeroNFSe, y.DataEmissao,
                           y.CodigoVerificacao, y.Situacao, y.DataCancelamento, y.ChaveCancelamento, y.Tipo, y.XML),
                  std::tie(x.CNPJ, x.InscricaoMunicipal, x.SerieRPS, x.NumeroRPS, x.NumeroNFSe, x.DataEmissao,
                           x.CodigoVerificacao, x.Situacao, x.DataCancelamento, x.ChaveCancelamento, x.Tipo, x.XML))
            << "nota " << i;
      }
      comparados += static_cast<int>(a.Notas.size());
    }
  }
  EXPECT_GT(comparados, 20);
}

// The message with one note of a reply that lists several (in an envelope, escaped in its result
// element): the other notes taken out, the rest of the message as it was, so that converted again
// it gives that note alone; nothing when the reply holds that note alone, no note at the index, or
// no message. A note that holds the one kept stays, one inside it is part of it, one inside a note
// that goes goes with it.
TEST(ConversorRetornoNFSe, TheMessageOfOneNoteTakesTheOtherNotesOut) {
  const TConversorRetornoNFSe c = conversor();
  struct Caso {
    const char* arquivo;
    T tipo;
    std::string raiz;
  } casos[] = {{"abrasf1-lote-ns4", T::ConsultaLote, "ConsultarLoteRpsResposta"},
               {"abrasf2-sincrono", T::EnvioSincrono, "EnviarLoteRpsSincronoResposta"}};
  for (const Caso& k : casos) {
    SCOPED_TRACE(k.arquivo);
    const std::string resposta = fb::readFile(kRetornos / (std::string(k.arquivo) + ".xml"));
    const TRetornoConvertidoNFSe todas = c.Converter(k.tipo, resposta);
    ASSERT_EQ(todas.Notas.size(), 2u);
    for (std::size_t i = 0; i < todas.Notas.size(); ++i) {
      const std::string so = c.MensagemDaNota(k.tipo, resposta, i);
      EXPECT_EQ(fb::xml::Document::parse(so).root().localName(), k.raiz) << so;
      const TRetornoConvertidoNFSe r = c.Converter(k.tipo, so);
      EXPECT_EQ(r.Status, todas.Status);
      EXPECT_EQ(r.Protocolo, todas.Protocolo);
      ASSERT_EQ(r.Notas.size(), 1u) << so;
      EXPECT_EQ(r.Notas[0].NumeroNFSe, todas.Notas[i].NumeroNFSe);
      EXPECT_EQ(r.Notas[0].XML, todas.Notas[i].XML);
    }
    EXPECT_EQ(c.MensagemDaNota(k.tipo, resposta, 2), "");
  }
  EXPECT_EQ(c.MensagemDaNota(T::ConsultaLote, fb::readFile(kRetornos / "abrasf1-lote-processado.xml"), 0), "");
  EXPECT_EQ(c.MensagemDaNota(T::ConsultaLote, fb::readFile(kRetornos / "proxy-html.xml"), 0), "");

  TempDir tmp;
  const fs::path s = pastaScripts(tmp);
  gravar(s / "ANINHADAS" / "conversao.ini", "[Retorno]\nNotas=//Nota\nSucesso=//Nota\n");
  const TConversorRetornoNFSe n = conversor(s, "ANINHADAS");
  const std::string aninhadas =
      "<R><Nota><N>1</N><Nota><N>2</N></Nota></Nota><X/><Nota><N>3</N><Nota><N>4</N></Nota></Nota></R>";
  const std::string comA = "<R><Nota><N>1</N><Nota><N>2</N></Nota></Nota><X/></R>";
  const std::string comB = "<R><X/><Nota><N>3</N><Nota><N>4</N></Nota></Nota></R>";
  const std::string esperadas[] = {comA, comA, comB, comB};
  for (std::size_t i = 0; i < 4; ++i) EXPECT_EQ(n.MensagemDaNota(T::ConsultaLote, aninhadas, i), esperadas[i]) << i;
}

// A reply read as a stream (as a large one is) converts as its tree does: the same status, reasons,
// texts and notes (each note's XML the same bytes), the same progress, and the same message of each
// note; replies the stream leaves to the tree come out the same too. Every stand-in reply of every
// kind, the same with comments and with prefixes declared at several levels, and replies of
// profiles with attributes, texts after a literal and nested notes.
TEST(ConversorRetornoNFSe, AReplyReadAsAStreamConvertsAsItsTree) {
  struct Leitura {
    TRetornoConvertidoNFSe r;
    std::vector<std::string> progresso;
    std::vector<std::string> mensagens;  // MensagemDaNota of each index, and one past the last
  };
  const auto ler = [](TConversorRetornoNFSe c, bool fluxo, T tipo, const std::string& resposta) {
    Leitura l;
    c.TamanhoLeituraEmFluxo = fluxo ? 0 : std::string::npos;
    c.OnProgress = [&](const std::string& t) { l.progresso.push_back(t); };
    l.r = c.Converter(tipo, resposta);
    for (std::size_t i = 0; i <= l.r.Notas.size(); ++i) l.mensagens.push_back(c.MensagemDaNota(tipo, resposta, i));
    return l;
  };
  const auto comparar = [&](const TConversorRetornoNFSe& c, T tipo, const std::string& resposta) {
    SCOPED_TRACE(resposta.substr(0, 300));
    const Leitura a = ler(c, false, tipo, resposta), b = ler(c, true, tipo, resposta);
    EXPECT_EQ(std::tie(b.r.Status, b.r.Motivo, b.r.Protocolo, b.r.DataCancelamento),
              std::tie(a.r.Status, a.r.Motivo, a.r.Protocolo, a.r.DataCancelamento));
    EXPECT_EQ(b.r.Notas.size(), a.r.Notas.size());
    for (std::size_t i = 0; i < std::min(a.r.Notas.size(), b.r.Notas.size()); ++i) {
      const TNotaConvertida &x = a.r.Notas[i], &y = b.r.Notas[i];
      EXPECT_EQ(std::tie(y.CNPJ, y.InscricaoMunicipal, y.SerieRPS, y.NumeroRPS, y.NumeroNFSe, y.DataEmissao,
                         y.CodigoVerificacao, y.Situacao, y.DataCancelamento, y.ChaveCancelamento, y.Tipo, y.XML),
                std::tie(x.CNPJ, x.InscricaoMunicipal, x.SerieRPS, x.NumeroRPS, x.NumeroNFSe, x.DataEmissao,
                         x.CodigoVerificacao, x.Situacao, x.DataCancelamento, x.ChaveCancelamento, x.Tipo, x.XML))
          << "nota " << i;
    }
    EXPECT_EQ(b.progresso, a.progresso);
    EXPECT_EQ(b.mensagens, a.mensagens);
    return static_cast<int>(a.r.Notas.size());
  };

  // The message a reply carries escaped or in CDATA, as the proxy hands it to the robot.
  const std::function<std::string(fb::xml::Node)> interna = [&](fb::xml::Node n) -> std::string {
    for (fb::xml::Node f : n.children()) {
      if ((f.type() == fb::xml::NodeType::Text || f.type() == fb::xml::NodeType::CData) &&
          fb::startsWith(fb::trim(f.text()), "<"))
        return fb::trim(f.text());
      if (f.type() == fb::xml::NodeType::Element)
        if (std::string m = interna(f); !m.empty()) return m;
    }
    return {};
  };
  const TConversorRetornoNFSe c = conversor();
  int notas = 0;
  for (const auto& arquivo : fs::directory_iterator(kRetornos)) {
    std::string resposta = fb::readFile(arquivo.path());
    if (fb::xml::Document::isWellFormed(resposta))
      if (std::string m = interna(fb::xml::Document::parse(resposta).root()); !m.empty()) resposta = m;
    const std::string variantes[] = {
        resposta, fb::replaceAll(resposta, "><", "><!-- c --><"),
        // The message's prefix declared on the envelope instead, and a default namespace undone.
        fb::replaceAll(fb::replaceAll(resposta, " xmlns:ns4=\"http:/www.abrasf.org.br/nfse.xsd\"", ""), "<soap:Envelope ",
                       "<soap:Envelope xmlns:ns4=\"http:/www.abrasf.org.br/nfse.xsd\" ")};
    for (const std::string& v : variantes)
      for (T tipo : {T::Envio, T::EnvioSincrono, T::ConsultaLote, T::ConsultaNFSePorRps, T::ConsultaNota,
                     T::Cancelamento}) {
        SCOPED_TRACE(arquivo.path().filename().string() + " " + NomeTipoConversao(tipo));
        notas += comparar(c, tipo, v);
      }
  }
  EXPECT_GT(notas, 60);

  // Profiles of other providers: attribute rules and texts, texts after a literal, nested notes,
  // wrappers, a fault after the message.
  TempDir tmp;
  const fs::path s = pastaScripts(tmp);
  gravar(s / "PROVEDOR" / "conversao.ini",
         "[Retorno]\nEnvoltorios=Pacote*\nNotas=//Nota\nMensagens=//Erro\nCodigo=@codigo\nMensagem=X\n"
         "Protocolo=apos://Texto|Protocolo:|\\;;//Lote/@numero\nDataCancelamento=//Cancelada//Data\n"
         "Processando=//Situacao/@codigo=2\nSucesso=contem://Retorno=sucesso;//Nota\n"
         "Erro=terminacom://Retorno=falhou;codigo:E1;//Alerta/@tipo\n"
         "[Nota]\nNumeroNFSe=Numero\nCodigoVerificacao=apos://Obs|cod:|.\nCancelada=Cancelada\n"
         "ChaveCancelamento=NumeroNFSe+nota:@mes+Protocolo\n");
  const TConversorRetornoNFSe p = conversor(s, "PROVEDOR");
  const std::string respostas[] = {
      "<R><Situacao codigo=\"2\"/><Retorno>sucesso</Retorno></R>",
      "<R><Retorno>O envio FALHOU</Retorno></R>",
      "<R><Erro codigo=\"E1\">Recusado</Erro><Erro codigo=\"E2\"><X>em</X> partes</Erro></R>",
      "<R><Alerta tipo=\" \"/><Alerta tipo=\"grave\"/></R>",
      "<PacoteA><PacoteB>texto<R><Texto>Protocolo: 77; lote</Texto><Lote numero=\"78\"/>"
      "<Nota mes=\"03\"><Numero>1</Numero><Obs>cod:AB. fim</Obs><Nota mes=\"04\"><Numero>2</Numero></Nota></Nota>"
      "<X/><Nota mes=\"05\"><Numero>3</Numero><Cancelada><Data>2024-01-01</Data></Cancelada>"
      "<Nota><Numero>4</Numero></Nota></Nota></R></PacoteB></PacoteA>",
      "<p:R xmlns:p=\"urn:a\"><p:Lote numero=\"9\"/><p:Nota><p:Numero>5</p:Numero><![CDATA[x<y]]></p:Nota>"
      "<p:Nota xmlns:p=\"urn:b\" xmlns=\"urn:c\"><Numero>6</Numero></p:Nota></p:R>",
      "<s:Envelope xmlns:s=\"urn:s\"><s:Header><h/></s:Header><s:Body><R><Nota><Numero>7</Numero></Nota></R>"
      "<s:Fault><faultstring>depois</faultstring></s:Fault></s:Body></s:Envelope>",
      "<s:Envelope xmlns:s=\"urn:s\"><s:Body/></s:Envelope>",
      "<PacoteA>&lt;R&gt;&lt;Nota&gt;&lt;Numero&gt;8&lt;/Numero&gt;&lt;/Nota&gt;&lt;/R&gt;</PacoteA>",
      "<R><Nota><Numero>9</Numero></Nota>",
      "<R><Outro/></R>",
  };
  for (const std::string& r : respostas)
    for (T tipo : {T::Envio, T::ConsultaLote}) comparar(p, tipo, r);
}

TEST(ConversorRetornoNFSe, AReplyNoRuleRecognisesHasStatusThreeAndAnExcerpt) {
  // A send reply read as a cancellation: neither confirmation nor messages.
  const auto r = conversor().Converter(T::Cancelamento, fb::readFile(kRetornos / "abrasf1-envio-protocolo.xml"));
  EXPECT_EQ(r.Status, kStatusNFSeNaoReconhecido);
  EXPECT_EQ(r.Motivo.rfind("Retorno não reconhecido: <EnviarLoteRpsResposta", 0), 0u) << r.Motivo;
  // Not XML at all.
  const auto t = conversor().Converter(T::Envio, "Servidor   fora\r\n do ar");
  EXPECT_EQ(t.Status, kStatusNFSeErro);
  EXPECT_EQ(t.Motivo, "Retorno não é XML: Servidor fora do ar");
}

TEST(ConversorRetornoNFSe, ARepliesDeclaredEncodingIsUsedOnlyWhenTheTextIsNotUtf8) {
  const std::string msg = "<EnviarLoteRpsResposta><ListaMensagemRetorno><MensagemRetorno><Codigo>S02</Codigo>"
                          "<Mensagem>Assinatura inválida</Mensagem></MensagemRetorno></ListaMensagemRetorno>"
                          "</EnviarLoteRpsResposta>";
  const std::string declarado = "<?xml version=\"1.0\" encoding=\"ISO-8859-1\"?>" + msg;
  for (const std::string& texto : {declarado, fb::utf8ToWindows1252(declarado)}) {
    const auto r = conversor().Converter(T::Envio, texto);
    EXPECT_EQ(r.Status, kStatusNFSeErro);
    EXPECT_EQ(r.Motivo, "S02 - Assinatura inválida");
  }
}

TEST(ConversorRetornoNFSe, TheMostSpecificProfileWinsKeyByKey) {
  TempDir tmp;
  const fs::path s = pastaScripts(tmp);
  // Each level sets the keys of its level and the ones below it; the city folder is written in
  // other letter cases than the city key.
  gravar(s / "Cidade" / "conversao.ini", "[TX2]\nA=Cidade\n");
  gravar(s / "COLECAO" / "conversao.ini", "[Perfil]\nBase=BASE\n[TX2]\nA=Colecao\nB=Colecao\n");
  gravar(s / "BASE" / "conversao.ini", "[TX2]\nA=Base\nB=Base\nC=Base\nQuebraDeLinha=\\r\\n\n");
  gravar(tmp.path() / "nfseLocais.ini", "[LOCAIS]\nCIDADE=1\n[CIDADE]\nCollectionName=COLECAO\n");
  TConversorRetornoNFSe c = conversor(s, "CIDADE");
  c.ArquivoLocais = tmp.path() / "nfseLocais.ini";
  std::vector<std::string> passos;
  c.OnProgress = [&](const std::string& p) { passos.push_back(p); };
  const TPerfisConversaoNFSe p = c.Perfis();
  ASSERT_EQ(p.Perfis().size(), 4u);
  EXPECT_EQ(p.Texto({"TX2"}, "A"), "Cidade");
  EXPECT_EQ(p.Texto({"TX2"}, "B"), "Colecao");
  EXPECT_EQ(p.Texto({"TX2"}, "C"), "Base");
  EXPECT_EQ(DecodificarMarcador(p.Texto({"TX2"}, "QuebraDeLinha")), "\r\n");
  EXPECT_EQ(p.Texto({"Nota"}, "ChaveCancelamento"), "NumeroNFSe");  // from COMUNS
  ASSERT_EQ(passos.size(), 4u);
  EXPECT_NE(passos[0].find("Cidade/conversao.ini"), std::string::npos) << passos[0];
  EXPECT_NE(passos[3].find("COMUNS/conversao.ini"), std::string::npos) << passos[3];

  // A city's rule overrides the common one: its protocol "0" is an error, with the rule as reason.
  gravar(s / "Cidade" / "conversao.ini", "[Envio]\nSucesso=//Protocolo=1,2\nErro=//Protocolo=0\n");
  const auto r = c.Converter(T::Envio, fb::readFile(kRetornos / "abrasf1-envio-protocolo-zero.xml"));
  EXPECT_EQ(r.Status, kStatusNFSeErro);
  EXPECT_EQ(r.Motivo, "Retorno recusado pela regra \"//Protocolo=0\"");
  // The shipped collections: ABRASF22 and Abrasf21 differ from COMUNS only in the marker.
  // The shipped TX2 names: a document split by its length, an id made from a number, a date.
  const auto comuns = TPerfisConversaoNFSe::Carregar(kScripts, "SEMPASTA", "");
  const TPerfilConversao* origem = nullptr;
  const auto doc = LerAlvosTx2(comuns.Perfis().front(), *comuns.Valor({"TX2"}, "CpfCnpjTomador", &origem));
  ASSERT_EQ(doc.size(), 1u);
  EXPECT_EQ(doc[0].Tipo, TAlvoTx2::TTipo::Documento);
  EXPECT_EQ(doc[0].Campo + "/" + doc[0].CampoCnpj, "CpfTomador/CnpjTomador");
  const auto lote = LerAlvosTx2(*origem, *comuns.Valor({"TX2"}, "NumeroLote"));
  ASSERT_EQ(lote.size(), 2u);
  EXPECT_EQ(lote[1].Tipo, TAlvoTx2::TTipo::Id);
  EXPECT_EQ(lote[1].Prefixo + "/" + lote[1].Campo, "lote/IdLote");
  EXPECT_TRUE(LerAlvosTx2(*origem, *comuns.Valor({"TX2"}, "Transacao")).empty());
  for (const auto& [colecao, marcador] : {std::pair<std::string, std::string>{"ABRASF22", "\r\n"}, {"Abrasf21", " "},
                                          {"ABRASF", " "}}) {
    const auto q = TPerfisConversaoNFSe::Carregar(kScripts, "SEMPASTA", colecao);
    EXPECT_EQ(DecodificarMarcador(q.Texto({"TX2"}, "QuebraDeLinha")), marcador) << colecao;
  }
}

TEST(ConversorRetornoNFSe, FaultyChainsAndProfilesAreRefusedWithFileAndLine) {
  TempDir tmp;
  const fs::path s = pastaScripts(tmp);
  struct Caso {
    const char* oque;
    std::vector<std::pair<std::string, std::string>> perfis;  // folder, text
    std::string arquivo;
    int linha;
    std::string motivo;
  } casos[] = {
      {"Base cycle", {{"CIDADE", "[Perfil]\nBase=A\n"}, {"A", "; a\n[Perfil]\nBase=CIDADE\n"}}, "A", 3, "ciclo de Base"},
      {"Base without profile", {{"CIDADE", "[Perfil]\nBase=NENHUMA\n"}}, "CIDADE", 2, "pasta sem perfil"},
      {"syntax", {{"CIDADE", "[Retorno]\nProtocolo=//Protocolo\nisto não é ini\n"}}, "CIDADE", 3, "sem \"=\""},
      {"bad path", {{"CIDADE", "[Retorno]\nProtocolo=//Lote//\n"}}, "CIDADE", 2, "passo vazio"},
      {"unknown rule kind", {{"CIDADE", "[Envio]\nSucesso=hash:ok\n"}}, "CIDADE", 2, "regra desconhecida"},
      {"contains without values", {{"CIDADE", "[Envio]\nSucesso=contem://Retorno\n"}}, "CIDADE", 2, "sem \"=\""},
      {"ends with an empty value", {{"CIDADE", "[Envio]\nSucesso=terminacom://Retorno=a,\n"}}, "CIDADE", 2,
       "valor vazio"},
      {"unknown key part", {{"CIDADE", "[Nota]\nChaveCancelamento=NumeroNFSe+Lote\n"}}, "CIDADE", 2,
       "campo desconhecido"},
      {"bad send path in the key", {{"CIDADE", "[Nota]\nChaveCancelamento=envio:/Rps\n"}}, "CIDADE", 2,
       "caminho absoluto"},
      {"bad note path in the key", {{"CIDADE", "[Nota]\nChaveCancelamento=NumeroNFSe+nota:/x\n"}}, "CIDADE", 2,
       "caminho absoluto"},
      {"text after no literal", {{"CIDADE", "[Retorno]\nProtocolo=apos://P||;\n"}}, "CIDADE", 2, "sem o literal"},
      {"text after with two parts", {{"CIDADE", "[Retorno]\nProtocolo=apos://P|x\n"}}, "CIDADE", 2,
       "pede caminho|literal|delimitador"},
      {"text after for elements", {{"CIDADE", "[Retorno]\nNotas=apos://P|x|y\n"}}, "CIDADE", 2,
       "só vale nas chaves de um texto"},
      {"unknown key", {{"CIDADE", "[Nota]\nNumero=//Numero\n"}}, "CIDADE", 2, "chave desconhecida"},
      {"unknown section", {{"CIDADE", "\n[Script]\nRodar=x\n"}}, "CIDADE", 2, "seção desconhecida"},
      {"unknown TX2 conversion", {{"CIDADE", "[TX2]\nNumeroRps=hash:NumeroRps\n"}}, "CIDADE", 2, "conversão desconhecida"},
      {"TX2 document with one field", {{"CIDADE", "[TX2]\nCpfCnpjTomador=documento:CpfTomador\n"}}, "CIDADE", 2,
       "pede o campo do CPF e o do CNPJ"},
  };
  for (const auto& caso : casos) {
    SCOPED_TRACE(caso.oque);
    fs::remove_all(s / "CIDADE");
    fs::remove_all(s / "A");
    for (const auto& [pasta, texto] : caso.perfis) gravar(s / pasta / "conversao.ini", texto);
    try {
      conversor(s, "CIDADE").Converter(T::Envio, "<a/>");
      ADD_FAILURE() << "accepted";
    } catch (const EPerfilConversao& e) {
      EXPECT_EQ(e.Arquivo(), (s / caso.arquivo / "conversao.ini").string());
      EXPECT_EQ(e.Linha(), caso.linha);
      EXPECT_NE(std::string(e.what()).find(caso.motivo), std::string::npos) << e.what();
    }
  }
}

TEST(ConversorRetornoNFSe, NothingInTheScriptsFolderIsEverRun) {
  TempDir tmp;
  const fs::path s = pastaScripts(tmp);
  const fs::path marcador = tmp.path() / "executado";
  const std::string script = "#!/bin/sh\ntouch '" + marcador.string() + "'\n";
  // An executable beside a profile, and one in the place of a profile.
  for (const fs::path& f : {s / "COMUNS" / "converter.sh", s / "COMUNS" / "conversao", s / "CIDADE" / "conversao.ini"}) {
    gravar(f, script);
    ::chmod(f.c_str(), 0755);
  }
  EXPECT_THROW(conversor(s, "CIDADE").Converter(T::Envio, fb::readFile(kRetornos / "abrasf1-envio-protocolo.xml")),
               EPerfilConversao);
  fs::remove(s / "CIDADE" / "conversao.ini");
  const auto r = conversor(s, "CIDADE").Converter(T::Envio, fb::readFile(kRetornos / "abrasf1-envio-protocolo.xml"));
  EXPECT_EQ(r.Status, kStatusNFSeSucesso);
  EXPECT_FALSE(fs::exists(marcador));
}

TEST(ConversorRetornoNFSe, ProviderRulesOnTextsAndAttributesAndAComposedCancellationKey) {
  TempDir tmp;
  const fs::path s = pastaScripts(tmp);
  gravar(s / "PROVEDOR" / "conversao.ini",
         "[Retorno]\nNotas=//Nota\nProtocolo=//Lote\nProcessando=//Situacao/@codigo=2\n"
         "Sucesso=contem://Retorno=sucesso,aceito\nErro=terminacom://Retorno=falhou;codigo:E1\n"
         "[Nota]\nNumeroNFSe=Numero\nCodigoVerificacao=Codigo\n"
         "ChaveCancelamento=NumeroNFSe + CodigoVerificacao + envio://Prestador/InscricaoMunicipal\n"
         "[Cancelamento]\nSucesso=//Cancelada=S\n");
  TConversorRetornoNFSe c = conversor(s, "PROVEDOR");
  struct Caso {
    std::string retorno;
    int status;
  } casos[] = {
      {"<R><Retorno>Lote processado com SUCESSO</Retorno></R>", kStatusNFSeSucesso},
      {"<R><Retorno>aceito</Retorno></R>", kStatusNFSeSucesso},
      {"<R><Situacao codigo=\"2\"/><Retorno>sucesso</Retorno></R>", kStatusNFSeProcessando},
      {"<R><Situacao codigo=\"3\"/></R>", kStatusNFSeNaoReconhecido},
      {"<R><Retorno>O envio FALHOU</Retorno></R>", kStatusNFSeErro},
      {"<R><Retorno>falhou no meio do texto</Retorno></R>", kStatusNFSeNaoReconhecido},
      {"<R><Retorno>sucess</Retorno></R>", kStatusNFSeNaoReconhecido},
  };
  for (const auto& k : casos) EXPECT_EQ(c.Converter(T::Envio, k.retorno).Status, k.status) << k.retorno;

  // The key: two reply values and one the reply does not carry, from the RPS the send carried.
  const std::string retorno =
      "<R><Retorno>sucesso</Retorno><Lote>77</Lote><Nota><Numero>15</Numero><Codigo>AB12</Codigo></Nota>"
      "<Nota><Numero>16</Numero></Nota></R>";
  std::vector<std::string> pedidas;
  c.RpsDoEnvio = [&](const TNotaConvertida& n) {
    pedidas.push_back(n.NumeroNFSe);
    return n.NumeroNFSe == "15" ? std::string("<Rps><Prestador><InscricaoMunicipal>IM999</InscricaoMunicipal></Prestador></Rps>")
                                : std::string("não é XML");
  };
  auto r = c.Converter(T::ConsultaLote, retorno);
  ASSERT_EQ(r.Notas.size(), 2u);
  EXPECT_EQ(r.Notas[0].ChaveCancelamento, "15_AB12_IM999");
  EXPECT_EQ(r.Notas[1].ChaveCancelamento, "16__") << "a part no one carries stays empty in its place";
  EXPECT_EQ(pedidas, (std::vector<std::string>{"15", "16"}));
  c.RpsDoEnvio = nullptr;
  EXPECT_EQ(c.Converter(T::ConsultaLote, retorno).Notas[0].ChaveCancelamento, "15_AB12_");

  // The reply's protocol as a part; a note none of whose parts has a text has no key.
  gravar(s / "PROVEDOR" / "conversao.ini", "[Retorno]\nNotas=//Nota\nProtocolo=//Lote\n[Nota]\nNumeroNFSe=Numero\n"
                                            "ChaveCancelamento=Protocolo+NumeroNFSe\n");
  r = c.Converter(T::ConsultaLote, retorno);
  EXPECT_EQ(r.Notas[1].ChaveCancelamento, "77_16");
  r = c.Converter(T::ConsultaLote, "<R><Nota><Outro/></Nota></R>");
  ASSERT_EQ(r.Notas.size(), 1u);
  EXPECT_EQ(r.Notas[0].ChaveCancelamento, "");
}

// A provider whose reply is a sentence: the values after a literal, up to a delimiter, and key
// parts read from the note element.
TEST(ConversorRetornoNFSe, ValuesAfterALiteralInsideATextAndKeyPartsFromTheNote) {
  TempDir tmp;
  const fs::path s = pastaScripts(tmp);
  gravar(s / "PROVEDOR" / "conversao.ini",
         "[Retorno]\nNotas=//retorno\nSucesso=contem://retorno=Nota:\nProtocolo=apos://retorno|Protocolo:\\s|\\;\n"
         "[Nota]\nNumeroNFSe=apos://retorno|Nota:|cod.;//Numero\nCodigoVerificacao=apos://retorno|cod.Autenticação:|\n"
         "ChaveCancelamento=NumeroNFSe+nota:@mes+nota:apos://retorno|Ano=|\\+\n");
  const TConversorRetornoNFSe c = conversor(s, "PROVEDOR");
  struct Caso {
    std::string texto, numero, codigo, protocolo;
  } casos[] = {
      {"Sucesso. Nota: 123 cod.Autenticação: AB-9", "123", "AB-9", ""},
      {"Nota:456", "456", "", ""},                                         // no delimiter: to the end
      {"Nota: 1 cod.x Nota: 2 cod.y", "1", "", ""},                        // the first occurrence
      {"Protocolo: 77; Nota: 9 cod.Autenticação:  Z ", "9", "Z", "77"},   // an escaped ";" delimits
      {"<Numero>31</Numero>Nota:  cod.Autenticação: Q", "31", "Q", ""},   // blank after it: the next path
  };
  for (const auto& k : casos) {
    SCOPED_TRACE(k.texto);
    const auto r = c.Converter(T::Envio, "<R><retorno mes=\"03\">" + k.texto + "</retorno></R>");
    EXPECT_EQ(r.Status, kStatusNFSeSucesso);
    EXPECT_EQ(r.Protocolo, k.protocolo);
    ASSERT_EQ(r.Notas.size(), 1u);
    EXPECT_EQ(r.Notas[0].NumeroNFSe, k.numero);
    EXPECT_EQ(r.Notas[0].CodigoVerificacao, k.codigo);
  }
  const auto r = c.Converter(T::Envio, "<R><retorno mes=\"03\">Nota: 123 cod.x Ano=2025+y</retorno></R>");
  ASSERT_EQ(r.Notas.size(), 1u);
  EXPECT_EQ(r.Notas[0].ChaveCancelamento, "123_03_2025") << "an escaped \"+\" delimits a key part";
}
