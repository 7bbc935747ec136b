/*
 * Turns the component's parameters into SOAP requests of this collection and, for printing, finds
 * again the RPS behind each note. Queries and the cancellation fill a template with escaped
 * values, wrap it in the envelope and give back an identifier read from the request. The send
 * derives one pointer key per RPS of the lot; the print register builds the same key to reach the
 * log of that send and picks the RPS out of it. Both sides depend on PartesChaveEl for the key and
 * on LoteDoEnvioEl for unwrapping the lot, so a change to either must suit writer and reader
 * alike.
 */
#include "fiscal/nfse/providers/qbkElCollection.h"

#include <exception>
#include <filesystem>

#include "common/Format.h"
#include "common/Text.h"
#include "fiscal/engine/qbkNFSeUtils.h"
#include "fiscal/engine/qbkNFSeXmlUtils.h"
#include "fiscal/nfse/NFSeEngine.h"

namespace fb::nfse::el {

namespace {

const char* const kXPathProtocolo = "//*[local-name()=\"numeroProtocolo\"]";
// A note comes under either of two element names. The print register selects with this text,
// indexes it and reads "rpsNumero" below it, so a third name would have to be added here and in
// TratarXmlRegistro.
const char* const kXPathNotas = "//*[local-name()=\"notasFiscais\" or local-name()=\"nfeRpsNotaFiscal\"]";
const char* const kXPathListaRps = "//*[local-name()=\"ListaRps\"]/*[local-name()=\"Rps\"]";
const char* const kPrologoUtf16 = "<?xml version=\"1.0\" encoding=\"utf-16\"?>";
// Removed by exact text comparison in LoteDoEnvioEl: an envelope with another prefix, attribute
// order or spacing is left in place there.
const char* const kInicioEnvelope =
    "<soap:Envelope xmlns:soap=\"http://schemas.xmlsoap.org/soap/envelope/\" "
    "xmlns:xsi=\"http://www.w3.org/2001/XMLSchema-instance\" xmlns:xsd=\"http://www.w3.org/2001/XMLSchema\">"
    "<soap:Body>";
const char* const kFimEnvelope = "</soap:Body></soap:Envelope>";

// Values are matched to the template by position. Nothing is escaped here: callers pass plain
// texts through EscaparXml first and hand over ready-made XML fragments as they are. Line breaks
// are taken out of the template before it is filled, so breaks inside a value are not touched by
// that step.
std::string preencher(TqbkCustomNFSe* aComponente, const std::string& aNome, const std::vector<std::string>& aValores) {
  return TqbkCustomNFSe::PreencherTemplateArgs(TqbkCustomNFSe::RemoverQuebrasDeLinha(aComponente->LoadTemplate(aNome)),
                                               aNome, aValores);
}

// The component's CNPJ as XML text.
std::string cnpj(TqbkCustomNFSe* aComponente) { return EscaparXml(aComponente->GetCNPJ()); }

// The text of the first node of the selection in the request; a request the parser cannot read
// is read from what its CDATA section or escaped content holds. Empty when absent.
std::string identificador(const std::string& aXml, const char* aXPath) {
  std::string id = TqbkSOAPItem::TextoXPathEnvio(aXml, aXPath);
  // Runs after an unreadable request and also after a readable one in which the node is absent or
  // empty.
  if (id.empty()) id = TqbkSOAPItem::TextoXPathEnvio(ExtrairCData(aXml), aXPath);
  return id;
}

// The first element (document order) whose own text is a document: the lot sent escaped.
std::string textoComDocumento(const fb::xml::Node& aNo) {
  // Walks depth first, testing a child before its descendants, which gives document order. The
  // node passed in is not tested itself.
  for (const fb::xml::Node& filho : aNo.childElements()) {
    const auto filhos = filho.childElements();
    const std::string texto = fb::trim(filho.text());
    // Three conditions: no child elements, text starting with "<" once trimmed, and "Rps"
    // somewhere in it. The parser has already undone the escaping, so a leaf written as
    // "&lt;LoteRps&gt;..." shows here as "<LoteRps>..." and is returned ready to be parsed.
    if (filhos.empty() && fb::startsWith(texto, "<") && texto.find("Rps") != std::string::npos) return texto;
    if (std::string r = textoComDocumento(filho); !r.empty()) return r;
  }
  return {};
}

// The RPS number of a candidate: the text of a "Numero" under its "IdentificacaoRps".
bool numeroConfere(const fb::xml::Node& aNo, const std::string& aNumero) {
  for (const fb::xml::Node& filho : aNo.childElements()) {
    // Below an "IdentificacaoRps" just the direct children count, so a "Numero" elsewhere, such as
    // in an address, is no match. The texts are compared exactly: "7" does not match "0007".
    if (filho.localName() == "IdentificacaoRps") {
      for (const fb::xml::Node& n : filho.childElements())
        if (n.localName() == "Numero" && n.text() == aNumero) return true;
    } else if (numeroConfere(filho, aNumero)) {
      return true;
    }
  }
  return false;
}

}  // namespace

const std::vector<std::string>& TagsEscapadasEl() {
  static const std::vector<std::string> tags = {"RazaoSocial", "Descricao"};
  return tags;
}

// A missing password is left to LerParametroExtra, which is told whether it is required. The
// element "senha" is registered as a secret before the value is returned, hence before the caller
// can put it into a request.
std::string ObterSenhaEl(const std::string& aExtras, bool aObrigatoria) {
  std::string senha;
  LerParametroExtra(aExtras, "Senha", aObrigatoria, senha);
  fb::engine::RegistrarSegredoNFSe(fb::SecretPlace::element("senha"));
  return senha;
}

// Accepts the lot in three shapes: plain XML containing "ListaRps", returned whole; XML with the
// lot as escaped text in some element, of which that text is returned; and anything else, which is
// stripped of the known envelope and unescaped as a string.
std::string LoteDoEnvioEl(const std::string& aTexto) {
  const std::string texto = fb::replaceAll(aTexto, kPrologoUtf16, "");
  try {
    // Parsing comes first because a text that is not well-formed throws here and goes on to the
    // string treatment below.
    const fb::xml::Document doc = fb::xml::Document::parse(texto);
    fb::engine::TqbkXPath direto;
    direto.LoadXML(texto);
    // Tested before the search for embedded text, so a lot that is already plain is not mistaken
    // for a wrapper around one.
    if (direto.SelectNode("//*[local-name()=\"ListaRps\"]")) return texto;
    if (std::string lote = textoComDocumento(doc.root()); !lote.empty()) return lote;
  } catch (const std::exception&) {
    // Not XML as a whole: read as the service writes it, below.
  }
  // Also reached by well-formed XML with neither a "ListaRps" nor an embedded document. For
  // example, the known envelope around "&lt;LoteRps&gt;" leaves "<LoteRps>".
  std::string corpo = fb::replaceAll(texto, kInicioEnvelope, "");
  corpo = fb::replaceAll(corpo, kFimEnvelope, "");
  return DesescaparXml(corpo);
}

// The key is the provider's document and the RPS number, both used as received, without padding;
// series and type play no part. ObterChavesRps writes with these parts and LerArquivoPonteiro
// reads with them, so a change made for one alone would leave the pointers unfound.
fb::engine::PartesChavePonteiro PartesChaveEl(const std::string& aDocumento, const std::string& aNumero) {
  return {{aDocumento}, {aNumero}};
}

TqbkLinhasColecao LinhasEl() {
  return {
      {"EnviarLoteRPS", Comando<TqbkEnviarLoteRPSEl>(), true},
      {"ConsultarLoteRPS", Comando<TqbkConsultarLoteRpsEl>(), true},
      {"GerarXMLPorTX2", Comando<TqbkGerarXMLPorTX2_El>(), true},
      {"ConsultarNFSePorRPS", Comando<TqbkConsultarNFSePorRpsEl>(), true},
      {"ConsultarNFSeServicoPrestado", Comando<TqbkConsultarNFSeEl>(), true},
      {"CancelarNFSe", Comando<TqbkCancelarNFSeEl>(), true},
      {"ConsultarSituacaoLoteRPS", Comando<TqbkConsultarSituacaoLoteRpsEl>(), true},
      {"GerarRegisterXml", Comando<TqbkGerarRegisterXmlNFSeEl>(), true},
      {"CorrigirCaracteresXml", Comando<TqbkCorrigeCaracteresXmlEL>(), true},
      {"Enviar_ViaProxy", Comando<TqbkEnviar_ProxyNFSeEl>(), true},
      {"EnviarSincrono_ViaProxy", Comando<TqbkEnviarSincrono_ProxyNFSeEl>(), true},
      {"CancelarNota_ViaProxy", Comando<TqbkCancelarNota_ProxyNFSeEl>(), true},
      {"AssinarXML_ViaProxy", Comando<TqbkAssinarXMLEl>(), true},
  };
}

void TqbkElCollection::RegisterItems() {
  // The inherited rows go in first and those of LinhasEl after them; an alias that LinhasEl does
  // not list is left to the ABRASF 2.2 row.
  TqbkAbrasf22Collection::RegisterItems();
  AdicionarLinhas(LinhasEl());
}

// ---- the send --------------------------------------------------------------------------------------

void TqbkEnviarLoteRPSEl::ObterChavesRps(const std::string& aXml, std::vector<std::string>& aChaves) {
  // Cleared first so that keys of an earlier lot do not mix with these. The new keys follow the
  // order of the RPS in the lot.
  aChaves.clear();
  fb::engine::TqbkXPath doc;
  doc.LoadXML(LoteDoEnvioEl(aXml));
  // With no RPS found the count is 0, the loop is skipped and the list stays empty; the provider's
  // document is then not demanded either.
  const int quantidade = doc.SelectNodes(kXPathListaRps) ? static_cast<int>(doc.GetNodeList().size()) : 0;
  // XPath positions start at 1, hence the loop from 1 up to and including the count.
  for (int i = 1; i <= quantidade; ++i) {
    if (!doc.SelectNode("//*[local-name()=\"LoteRps\"]/*[local-name()=\"IdentificacaoPrestador\"]"
                        "/*[local-name()=\"CpfCnpj\"]"))
      throw EqbkNFSeException(
          "Erro ao processar o retorno do envio: não foi possível encontrar o CNPJ do Prestador no XML de envio");
    // Copied now because the next SelectNode changes what GetNode returns.
    const std::string documento = doc.GetNode().text();
    if (!doc.SelectNode(fb::formatMessage("//*[local-name()=\"ListaRps\"]/*[local-name()=\"Rps\"][%d]"
                                          "/*[local-name()=\"IdentificacaoRps\"]/*[local-name()=\"%s\"]",
                                          i, "Numero")))
      throw CreateFmt<EqbkNFSeException>("Erro ao gerar arquivos-ponteiros: não foi possível encontrar valor chave \"%s\"",
                                         "Numero");
    aChaves.push_back(fb::engine::ChavePonteiro(PartesChaveEl(documento, doc.GetNode().text())));
  }
}

std::string TqbkEnviarLoteRPSEl::ObterIdentificadorEnvio(const std::string& aXml) {
  // The lot number as the escaped lot carries it: after "NumeroLote&gt;", up to "&lt;/NumeroLote".
  const auto inicio = aXml.find("NumeroLote");
  const auto fim = aXml.find("&lt;/NumeroLote");
  // 14 is the length of "NumeroLote&gt;" (10 + 4). In "NumeroLote&gt;25&lt;/NumeroLote" the start
  // is 0 and the end 16, so 2 characters from position 14 give "25". The last test keeps the
  // unsigned subtraction below from wrapping when the closing tag comes too early. A lot that is
  // not escaped has no "&lt;/NumeroLote" and gives an empty identifier.
  if (inicio == std::string::npos || fim == std::string::npos || fim < inicio + 14) return {};
  return aXml.substr(inicio + 14, fim - inicio - 14);
}

std::string TqbkEnviarLoteRPSEl::RetornaXPathProtocolo() { return kXPathProtocolo; }

// ---- queries and the cancellation ------------------------------------------------------------------

std::string TqbkConsultarLoteRpsEl::MontarXMLEnvio(TqbkCustomNFSe* aComponente) {
  return ComoExcecaoNFSe([&] {
    std::string protocolo;
    // The protocol is asked for as required, before the template is filled.
    Parametros().GetValueChecked("PROTOCOLO", true, protocolo, std::string());
    const std::string x = preencher(aComponente, "ConsultarLoteRPS.xml", {cnpj(aComponente), EscaparXml(protocolo)});
    // The order matters: TratarXmlEntrada works on the bare request, and the envelope goes around
    // its result.
    return EnveloparSoap(aComponente, TratarXmlEntrada(aComponente, x));
  });
}

std::string TqbkConsultarLoteRpsEl::ObterIdentificadorEnvio(const std::string& aXml) {
  return identificador(aXml, kXPathProtocolo);
}

std::string TqbkConsultarSituacaoLoteRpsEl::MontarXMLEnvio(TqbkCustomNFSe* aComponente) {
  return ComoExcecaoNFSe([&] {
    std::string protocolo;
    Parametros().GetValueChecked("PROTOCOLO", true, protocolo, std::string());
    const std::string x =
        preencher(aComponente, "ConsultarSituacaoLoteRps.xml", {cnpj(aComponente), EscaparXml(protocolo)});
    return EnveloparSoap(aComponente, TratarXmlEntrada(aComponente, x));
  });
}

std::string TqbkConsultarSituacaoLoteRpsEl::ObterIdentificadorEnvio(const std::string& aXml) {
  return identificador(aXml, kXPathProtocolo);
}

std::string TqbkConsultarNFSePorRpsEl::MontarXMLEnvio(TqbkCustomNFSe* aComponente) {
  return ComoExcecaoNFSe([&] {
    const std::string numero = Parametros().GetValue("NumeroRPS");
    // The number comes before the CNPJ in this template, the reverse of the protocol queries, and
    // the filled text goes into the envelope without TratarXmlEntrada. The number is read
    // unchecked, so an empty one is filled in as empty.
    return EnveloparSoap(aComponente,
                         preencher(aComponente, "ConsultarNfsePorRps.xml", {EscaparXml(numero), cnpj(aComponente)}));
  });
}

std::string TqbkConsultarNFSePorRpsEl::ObterIdentificadorEnvio(const std::string& aXml) {
  // XPath is case-sensitive: the request's "identificacaoRps" starts in lower case, unlike the
  // "IdentificacaoRps" of the lot.
  return identificador(aXml, "//*[local-name()=\"identificacaoRps\"]");
}

std::string TqbkConsultarNFSeEl::MontarXMLEnvio(TqbkCustomNFSe* aComponente) {
  return ComoExcecaoNFSe([&] {
    // All five filters are optional. One without a value becomes an empty string but keeps its
    // slot, so the final template still receives its five values in the right order.
    const TqbkParams& p = Parametros();
    const std::string numero = p.GetValue("NumeroNFSe");
    const std::string dataInicial = p.GetValue("DataInicial");
    const std::string dataFinal = p.GetValue("DataFinal");
    const std::string tomador = p.GetValue("TomadorCPFCNPJ");
    const std::string intermediario = p.GetValue("IntermediarioCPFCNPJ");
    const std::string filtroNumero = numero.empty() ? std::string() : MontarFiltroNumeroNfse(aComponente, EscaparXml(numero));
    // No default dates: without both, the period stays out.
    const std::string periodo = dataInicial.empty() || dataFinal.empty()
                                    ? std::string()
                                    : MontarFiltroPeriodoEmissao(aComponente, EscaparXml(dataInicial), EscaparXml(dataFinal));
    const std::string filtroTomador =
        tomador.empty() ? std::string() : preencher(aComponente, "Tomador.xml", {EscaparXml(tomador)});
    const std::string filtroIntermediario =
        intermediario.empty() ? std::string()
                              : preencher(aComponente, "IntermediarioServico.xml", {EscaparXml(intermediario)});
    // The number and period fragments come from other methods and may contain line breaks, which
    // are removed here; the other two come from preencher, whose template has already lost its
    // own.
    const std::string x =
        preencher(aComponente, "consultarNfseServicoPrestado.xml",
                  {cnpj(aComponente), TqbkCustomNFSe::RemoverQuebrasDeLinha(filtroNumero),
                   TqbkCustomNFSe::RemoverQuebrasDeLinha(periodo), filtroTomador, filtroIntermediario});
    return EnveloparSoap(aComponente, TratarXmlEntrada(aComponente, x));
  });
}

std::string TqbkConsultarNFSeEl::ObterIdentificadorEnvio(const std::string& aXml) {
  return identificador(aXml, "//*[local-name()=\"numeroNfse\"]");
}

void TqbkCancelarNFSeEl::RegisterParams() {
  TqbkCollectionItem::RegisterParams();
  // The base registers its parameters first; the test avoids registering a name twice. The proxy
  // cancellation sets these same three names on its target command.
  for (const char* nome : {"NumeroNFSe", "Senha", "MotivoCancelamento"})
    if (!Parametros().Exists(nome)) Parametros().RegistrarParametro(nome);
}

std::string TqbkCancelarNFSeEl::MontarXMLEnvio(TqbkCustomNFSe* aComponente) {
  return ComoExcecaoNFSe([&] {
    std::string numero;
    Parametros().GetValueChecked("NumeroNFSe", true, numero, std::string());
    const std::string senha = Parametros().GetValue("Senha");
    const std::string motivo = Parametros().GetValue("MotivoCancelamento");
    // Registered before the request carrying the password is built.
    fb::engine::RegistrarSegredoNFSe(fb::SecretPlace::element("senha"));
    // With neither password nor reason the two-value template is used. Either one alone selects
    // the four-value template: a reason without a password fills the "senha" slot with an empty
    // text. The password stands before the note number there.
    const std::string x =
        senha.empty() && motivo.empty()
            ? preencher(aComponente, "CancelarNfse.xml", {cnpj(aComponente), EscaparXml(numero)})
            : preencher(aComponente, "CancelarNfseMotivo.xml",
                        {cnpj(aComponente), EscaparXml(senha), EscaparXml(numero), EscaparXml(motivo)});
    return EnveloparSoap(aComponente, TratarXmlEntrada(aComponente, x));
  });
}

std::string TqbkCancelarNFSeEl::ObterIdentificadorEnvio(const std::string& aXml) {
  return identificador(aXml, "//*[local-name()=\"numeroNfse\"]");
}

// ---- the print register ----------------------------------------------------------------------------

std::string TqbkGerarRegisterXmlNFSeEl::ComandoNodeNfse() { return kXPathNotas; }

// The parentheses make the index count over the whole selection: with 2 it is the second note of
// the document. Without them it would mean a note that is second among the matches under its own
// parent. The "%d" is left for the caller to fill.
std::string TqbkGerarRegisterXmlNFSeEl::ComandoNodeNfsePorIndice() { return std::string("(") + kXPathNotas + ")[%d]"; }

std::string TqbkGerarRegisterXmlNFSeEl::ComandoNodeRps() { return "//*[local-name()=\"Rps\"]"; }

std::string TqbkGerarRegisterXmlNFSeEl::ComandoSelecaoRpsChave() { return kXPathListaRps; }

bool TqbkGerarRegisterXmlNFSeEl::CompararChaveRps(const fb::xml::Node& aNo, const std::string&,
                                                  const std::string& aNumero, const std::string&, const std::string&) {
  // The number alone decides; document, series and type are ignored. A null node is no match and
  // is not walked.
  return aNo && numeroConfere(aNo, aNumero);
}

void TqbkGerarRegisterXmlNFSeEl::ObterChaveRps(TqbkCustomNFSe* aComponente, fb::engine::TqbkXPath& aSelecao,
                                               int aIndice, const std::string& aRpsLogEnvio) {
  // The tag is opened before the search and closed after it whatever was found, so a note without
  // a known RPS still gets an empty "Rps".
  AbrirTag("Rps");
  const std::string xpath = fb::formatMessage("(%s)[%d]/*[local-name()=\"rpsNumero\"]", kXPathNotas, aIndice);
  const std::string numero = aSelecao.SelectNode(xpath) ? aSelecao.GetNode().text() : std::string();
  // The document is the component's own CNPJ, not one read from the note. Series and type go empty
  // because neither the key nor the comparison uses them.
  const std::string rps = ExtrairRpsDosArquivosDeLog(aComponente->GetCNPJ(), numero, std::string(), std::string(),
                                                     aComponente, aRpsLogEnvio);
  // The RPS brings its own root element. If that is "Rps" as well, the tag stands twice in a row,
  // and TratarXmlRegistro joins the pair.
  if (!rps.empty()) AdicionarTexto(ObterElementoRaiz(RemoverNamespaces(rps)));
  FecharTag("Rps");
}

std::string TqbkGerarRegisterXmlNFSeEl::LerArquivoPonteiro(const std::string& aCnpj, const std::string& aNumero,
                                                           const std::string&, const std::string&,
                                                           TqbkCustomNFSe* aComponente) {
  // Without a component the folder comes from the static current print directory.
  const std::string pasta =
      aComponente ? aComponente->GetDiretorioXmlImpressao() : TqbkCustomNFSe::DiretorioXmlImpressaoAtual();
  const std::string arquivo = fb::engine::ArquivoPonteiro(pasta, PartesChaveEl(aCnpj, aNumero));
  if (arquivo.empty()) return {};
  std::error_code ec;
  // The file's content is the name of the log, so it is trimmed: a trailing line break would
  // become part of the name. The error-code form of the test reports a missing or unreadable path
  // as false instead of throwing.
  if (std::filesystem::is_regular_file(arquivo, ec)) return fb::trim(GetKarstUtils().LerArquivo(arquivo));
  // A relative name: its full path.
  const std::filesystem::path completo = std::filesystem::absolute(arquivo, ec);
  if (!ec && std::filesystem::is_regular_file(completo, ec)) return fb::trim(GetKarstUtils().LerArquivo(completo.string()));
  return {};
}

std::string TqbkGerarRegisterXmlNFSeEl::ObterRpsDoArquivoDeLog(const std::string& aLog, const std::string&,
                                                               const std::string& aNumero, const std::string&,
                                                               const std::string&) {
  // A log kept unchanged through the run is taken out of its envelope and parsed once.
  const std::string& lote = LogsLidos().Transformado(
      aLog, "LoteRps", [](const std::string& aTexto) { return LoteDoEnvioEl(fb::engine::RemoveCData(aTexto)); });
  // The document belongs to the unwrapped text and is shared by further searches, so one lot with
  // many RPS need not be parsed again for each note.
  fb::engine::TqbkXPath& doc = LogsLidos().DocumentoDoTexto(lote);
  // The narrow path under "ListaRps" is tried first; the search at any depth follows when that
  // gives no match, as in a log without a "ListaRps".
  for (const char* selecao : {kXPathListaRps, "//*[local-name()=\"Rps\"]"}) {
    const fb::xml::Node no = LogsLidos().Procurar(doc, selecao, [&](const fb::xml::Node& aNo) {
      return CompararChaveRps(aNo, std::string(), aNumero, std::string(), std::string());
    });
    if (no) return no.xml(true);
  }
  return {};
}

std::string TqbkGerarRegisterXmlNFSeEl::ExtrairRpsDosArquivosDeLog(const std::string& aCnpj, const std::string& aNumero,
                                                                   const std::string& aSerie, const std::string& aTipo,
                                                                   TqbkCustomNFSe* aComponente,
                                                                   const std::string& aRpsLogEnvio) {
  // A note without an RPS number is normal: the answer is empty, with no file searched and no
  // error.
  if (aCnpj.empty() || aNumero.empty()) return {};
  try {
    // A log handed in by the caller wins over the pointer file, and its RPS is returned as found,
    // without the line-break substitution applied below.
    if (!aRpsLogEnvio.empty()) return ObterRpsDoArquivoDeLog(aRpsLogEnvio, aCnpj, aNumero, aSerie, aTipo);
    const std::string nome = LerArquivoPonteiro(aCnpj, aNumero, aSerie, aTipo, aComponente);
    // The lot's log, named by the pointer of each of its RPS, is read once a run.
    const std::string* log = nome.empty() ? nullptr : LogsLidos().Texto(nome, GetKarstUtils());
    // Null stands both for no pointer and for a log whose text could not be had; either way the
    // note is printed without its RPS.
    if (!log) return {};
    const std::string rps = ObterRpsDoArquivoDeLog(*log, aCnpj, aNumero, aSerie, aTipo);
    return rps.empty() ? rps : SubstituirQuebrasDeLinha(aComponente, rps);
  } catch (const EqbkNFSeImpressaoException&) {
    // Caught before the general case so that a print exception keeps its own type and content; any
    // other standard exception becomes a print exception with the same message.
    throw;
  } catch (const std::exception& e) {
    throw EqbkNFSeImpressaoException(e.what());
  }
}

std::string TqbkGerarRegisterXmlNFSeEl::TratarXmlRegistro(const std::string& aXml) {
  // Plain text replacement of tags that touch: a space, line break or attribute between or inside
  // them prevents it. "<Nfse><notasFiscais>...</notasFiscais></Nfse>" becomes "<Nfse>...</Nfse>",
  // so the note's fields sit directly under "Nfse" whichever of the two names it had.
  std::string r = fb::replaceAll(aXml, "<Rps><Rps>", "<Rps>");
  r = fb::replaceAll(r, "</Rps></Rps>", "</Rps>");
  for (const char* nota : {"nfeRpsNotaFiscal", "notasFiscais"}) {
    r = fb::replaceAll(r, std::string("<Nfse><") + nota + ">", "<Nfse>");
    r = fb::replaceAll(r, std::string("</") + nota + "></Nfse>", "</Nfse>");
  }
  return r;
}

// ---- small commands and proxies --------------------------------------------------------------------

void TqbkCorrigeCaracteresXmlEL::InternalExecute(TqbkCustomNFSe* aComponente) {
  TqbkXMLItem::InternalExecute(aComponente);
  std::string xml;
  Parametros().GetValueChecked("XML", true, xml, std::string());
  // The text is the XML itself: a value that happens to name a file is not opened.
  std::string corrigido;
  try {
    corrigido = CorrigirTagsEscapadas(xml, TagsEscapadasEl());
  } catch (const std::exception&) {
    // A failed correction does not reach the caller as an exception: the text is emptied, and the
    // response is then empty whatever the validity test says.
    corrigido.clear();
  }
  SetResponse(fb::engine::IsValidXml(corrigido) ? corrigido : std::string());
}

void TqbkEnviar_ProxyNFSeEl::InternalExecute(TqbkCustomNFSe* aComponente) {
  // Checked before the base runs, so in this environment the command ends without starting a send.
  if (aComponente->GetAmbiente() == akHomologacao)
    throw EqbkNFSeProxyException(
        "Não existem servidores de Homologação para esse município.\r\n"
        "Para testar a comunicação, utilize as seguintes configurações:\r\n"
        "Componente NFSe: Ambiente=1 ou NFSe.Ambiente = akProducao");
  TqbkEnviar_ProxyNFSeAbrasf22::InternalExecute(aComponente);
}

std::string TqbkEnviar_ProxyNFSeEl::EnveloparWSDL(TqbkCustomNFSe* aComponente, const std::string& aXml) {
  const std::string senha = ObterSenhaEl(Parametros().GetValue("Extras"), true);
  // The password is required for the send and is escaped, while the lot is inserted exactly as
  // received, in whatever form the caller prepared it.
  return preencher(aComponente, RetornaNomeArquivoTemplate(), {cnpj(aComponente), EscaparXml(senha), aXml});
}

std::string TqbkEnviar_ProxyNFSeEl::RetornaXPathProtocolo() { return kXPathProtocolo; }

void TqbkEnviarSincrono_ProxyNFSeEl::InternalExecute(TqbkCustomNFSe*) {
  // Refuses each call before reading a parameter.
  throw EqbkNFSeEnvioSincronoInexistente("Envio Síncrono de NFS-e não disponível para este padrão");
}

void TqbkCancelarNota_ProxyNFSeEl::PreencherParametrosCancelamento(TqbkCustomNFSe* aComponente) {
  const std::string numero = ObterNumeroNFSe();
  const std::string extras = Parametros().GetValue("Extras");
  std::string motivo;
  LerParametroExtra(extras, "MotivoCancelamento", false, motivo);
  // The values are set on the cancellation command itself, whose MontarXMLEnvio reads them. All
  // three are set even when empty, so nothing from an earlier cancellation remains to influence
  // its choice of template.
  TqbkParams& p = aComponente->ObterComando(RetornaComandoCancelamento())->Parametros();
  p.SetValue("NumeroNFSe", numero);
  // Optional here, unlike in the send: without password and reason the short cancellation template
  // is used.
  p.SetValue("Senha", ObterSenhaEl(extras, false));
  p.SetValue("MotivoCancelamento", motivo);
}

}  // namespace fb::nfse::el
