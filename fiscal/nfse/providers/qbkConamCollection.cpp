/*
 * Builds the SOAP requests for sending a lot of RPS, querying it and cancelling a note, and turns
 * the replies into register XML. The three requests carry the login block that MontarLogin makes
 * from the Extras. A send whose reply has a protocol leaves pointer files keyed by CNPJ, number
 * and series. GerarRegisterXml later follows them from a note to the send log and takes the RPS
 * from there. The proxies fill in parameters, classify replies, or throw for operations the city
 * does not offer. Key order and tax field names are shared between writing and reading, so both
 * sides must change together.
 */
#include "fiscal/nfse/providers/qbkConamCollection.h"

#include <charconv>
#include <filesystem>
#include <optional>

#include "common/Format.h"
#include "common/Text.h"
#include "common/xml/XmlDocument.h"
#include "fiscal/nfse/NFSeEngine.h"
#include "fiscal/nfse/qbkAbrasf22Collection.h"
#include "fiscal/nfse/qbkAbrasfProxies.h"
#include "fiscal/nfse/providers/qbkBlumenauCollection.h"

namespace fb::nfse::conam {

namespace {

const char* const kNaoSuportada = "Essa operação não é suportada para esta cidade.";
// Matched by local name, so a namespace prefix makes no difference. The same element is an RPS in
// a sent lot and a note in a reply, which is why both sides of the register use this path.
const char* const kXPathReg20Item = "//*[local-name()=\"Reg20Item\"]";
// In a lot reply the mere presence of this element decides that there are notes; its text is not
// read for that.
const char* const kXPathXmlNotas = "//*[local-name()=\"XML_Notas\"]";
const char* const kXPathDescription = "//*[local-name()=\"Description\"]";
// The text of this Retorno, "true" or "false", is what tells an accepted cancellation from a
// refused one.
const char* const kXPathRetornoCancelamento =
    "//*[local-name()=\"Sdt_retornocancelanfe\"]//*[local-name()=\"Retorno\"]";

// The result starts out empty, and the callers treat a blank value as not given and put their own
// default in its place.
std::string Extra(TqbkCollectionItem& aItem, const char* aNome) {
  std::string v;
  LerParametroExtra(aItem.Parametros().GetValue("Extras"), aNome, false, v);
  return v;
}

// The text of the first child element of that local name; nullopt when there is none.
std::optional<std::string> TextoFilho(const fb::xml::Node& aNo, const char* aNome) {
  // Only direct children are looked at. A missing element gives nullopt and an empty one gives "",
  // a difference ObterChavesRps relies on: it throws for the first and accepts the second.
  const fb::xml::Node filho = aNo.childElement(aNome);
  if (!filho) return std::nullopt;
  return filho.text();
}

// The decimal number without its leading zeros ("0012" -> "12"); the text as it is when it is not
// a whole number.
std::string SemZerosAEsquerda(const std::string& aTexto) {
  // Trimmed first because from_chars does not skip leading spaces. The whole text has to be
  // consumed, so "12A" comes back as it was given, and so does a number too large for long long;
  // "000" becomes "0".
  const std::string t = fb::trim(aTexto);
  long long n = 0;
  const auto [fim, erro] = std::from_chars(t.data(), t.data() + t.size(), n);
  if (t.empty() || erro != std::errc() || fim != t.data() + t.size()) return aTexto;
  return std::to_string(n);
}

// The list is taken by value, so the escaping works on a copy. Every value is escaped, which means
// ready-made XML cannot go through here: its "<" would turn into text.
std::string PreencherEscapado(const std::string& aModelo, const std::string& aNome, std::vector<std::string> aValores) {
  for (std::string& v : aValores) v = EscaparXml(v);
  return TqbkCustomNFSe::PreencherTemplateArgs(aModelo, aNome, aValores);
}

}  // namespace

// Gives the login block with the "nfe:" prefix for the lot query and the cancellation, and without
// it for the lot send. Throws EqbkNFSeCheckParams when either code is missing or blank, so no
// request is built without a login.
std::string MontarLogin(const std::string& aExtras, bool aPrefixo) {
  std::string usuario, contribuinte;
  LerParametroExtra(aExtras, "CodigoUsuario", false, usuario);
  LerParametroExtra(aExtras, "CodigoContribuinte", false, contribuinte);
  // Trimmed before the check, so a value of spaces alone counts as missing, and before use, so the
  // request carries no stray spaces.
  usuario = fb::trim(usuario);
  contribuinte = fb::trim(contribuinte);
  if (usuario.empty() || contribuinte.empty())
    throw EqbkNFSeCheckParams("Parâmetros CodigoUsuario e CodigoContribuinte são obrigatórios.");
  // The taxpayer code is the login's credential: the run's logs and messages mask its element.
  fb::engine::RegistrarSegredoNFSe(fb::SecretPlace::element("CodigoContribuinte"));
  const char* const formato =
      aPrefixo ? "<nfe:Login><nfe:CodigoUsuario>%s</nfe:CodigoUsuario><nfe:CodigoContribuinte>%s</nfe:CodigoContribuinte></nfe:Login>"
               : "<Login><CodigoUsuario>%s</CodigoUsuario><CodigoContribuinte>%s</CodigoContribuinte></Login>";
  // The values are escaped here because the callers insert the block as finished XML.
  return fb::formatMessage(formato, EscaparXml(usuario), EscaparXml(contribuinte));
}

// Appends each tax line's sigla to the names of its three fields. With the sigla ISS,
// "<TributoAliquota>2</TributoAliquota>" becomes "<TributoAliquotaISS>2</TributoAliquotaISS>", so
// lines of different taxes end up with different element names. It works on plain text: the tags
// must have no namespace prefix, which is why the callers strip namespaces first.
std::string RenomearTributos(const std::string& aXml) {
  static const std::string kAbertura = "<Reg30Item";
  static const std::string kFechamento = "</Reg30Item>";
  std::string r;
  // Position of the first character not yet copied to the result; each pass copies up to some
  // point and moves this there.
  std::size_t inicio = 0;
  for (std::size_t p = aXml.find(kAbertura); p != std::string::npos; p = aXml.find(kAbertura, inicio)) {
    // "<Reg30Items>" or another name beginning alike is no tax line.
    const char depois = p + kAbertura.size() < aXml.size() ? aXml[p + kAbertura.size()] : '\0';
    const std::size_t fim = aXml.find(kFechamento, p);
    if ((depois != '>' && depois != ' ' && depois != '/') || fim == std::string::npos) {
      // Copies through the matched name and steps past it. Without that step the next search would
      // find the same place again and the loop would not end.
      r.append(aXml, inicio, p + kAbertura.size() - inicio);
      inicio = p + kAbertura.size();
      continue;
    }
    std::string linha = aXml.substr(p, fim + kFechamento.size() - p);
    // Read before the renaming, since afterwards the tag "TributoSigla" no longer exists under
    // that name. A line without a sigla is copied unchanged.
    const std::string sigla = fb::engine::ExtrairConteudoTag("TributoSigla", linha);
    if (!sigla.empty())
      for (const char* nome : {"TributoSigla", "TributoAliquota", "TributoValor"})
        linha = fb::replaceAll(linha, nome, std::string(nome) + sigla);
    r.append(aXml, inicio, p - inicio).append(linha);
    inicio = fim + kFechamento.size();
  }
  // Adds what follows the last tax line; with no tax line at all this is the whole input.
  return r.append(aXml, inicio);
}

fb::engine::PartesChavePonteiro PartesChaveConam(const std::string& aCnpj, const std::string& aNumero,
                                                 const std::string& aSerie) {
  // The order CNPJ, number, series is used both when pointer files are written (ObterChavesRps)
  // and when they are looked up (PonteiroConam, which also builds its prefix and suffix from it).
  // Changing it would leave existing files unfound.
  return {{aCnpj}, {aNumero}, {aSerie}};
}

// The pointer file of an RPS: the one keyed by the number as given, else the one whose number is
// that number once leading zeros are left out of both ("0012" and "12"): a lot keys its files by
// the number as its request wrote it, while the note gives it as the city reads it. Empty when
// there is none.
std::string PonteiroConam(const std::string& aDiretorio, const std::string& aCnpj, const std::string& aNumero,
                          const std::string& aSerie) {
  const std::string exato = fb::engine::ArquivoPonteiro(aDiretorio, PartesChaveConam(aCnpj, aNumero, aSerie));
  // With the error_code overload, a path that cannot be examined counts as not found instead of
  // throwing, and the wider search goes on.
  std::error_code ec;
  if (!exato.empty() && std::filesystem::is_regular_file(exato, ec)) return exato;
  const std::string numero = SemZerosAEsquerda(aNumero);
  // Prefix and suffix cut the number out of the file name. With the key parts "123" and "1", the
  // file "123_0012_1.txt" leaves "0012", which matches a request for "12" because both are reduced
  // to "12".
  const std::string inicio = fb::engine::ChavePonteiro({{aCnpj}}) + "_";
  const std::string fim = "_" + fb::engine::ChavePonteiro({{aSerie}}) + ".txt";
  const fb::engine::PartesChavePonteiro partes = {{aCnpj}, fb::engine::QualquerParteChave(), {aSerie}};
  for (const std::string& arquivo : fb::engine::ProcurarArquivosPonteiro(aDiretorio, partes)) {
    const std::string nome = std::filesystem::path(arquivo).filename().string();
    // The name must be longer than prefix and suffix together. That guarantees at least one
    // character of number and keeps the length passed to substr below from wrapping around.
    if (nome.size() <= inicio.size() + fim.size() || !nome.starts_with(inicio) || !nome.ends_with(fim)) continue;
    if (SemZerosAEsquerda(nome.substr(inicio.size(), nome.size() - inicio.size() - fim.size())) == numero)
      return arquivo;
  }
  return {};
}

// ---- the collection --------------------------------------------------------------------------------

TqbkLinhasColecao LinhasConam() {
  return {
      {"CorrigirXml", Comando<TqbkCorrigeXmlConam>(), true},
      {"EnviarLoteRPS", Comando<TqbkEnviarLoteRPSConam>(), true},
      {"ConsultarLoteRPS", Comando<TqbkConsultarLoteRpsConam>(), true},
      {"CancelarNFSe", Comando<TqbkCancelarNFSeConam>(), true},
      {"RetornaStringQuebraDeLinha", Comando<TqbkRetornaStringQuebraDeLinhaConam>(), true},
      {"GerarRegisterXml", Comando<TqbkGerarRegisterXmlNFSeConam>(), true},
      {"GerarXMLPorTX2_ViaProxy", Comando<TqbkGerarXMLPorTX2_ProxyNFSeConam>(), true},
      {"Enviar_ViaProxy", Comando<TqbkEnviar_ProxyNFSeConam>(), true},
      {"EnviarSincrono_ViaProxy", Comando<TqbkEnviarSincrono_ProxyNFSeConam>(), true},
      {"AssinarXML_ViaProxy", Comando<TqbkAssinar_ProxyNFSeConam>(), true},
      {"ConsultarLote_ViaProxy", Comando<TqbkConsultarLote_ProxyNFSeConam>(), true},
      {"ConsultarNota_ViaProxy", Comando<TqbkConsultarNota_ProxyNFSeConam>(), true},
      {"ConsultarNFSePorRPS_ViaProxy", Comando<TqbkConsultarNFSePorRPS_ProxyNFSeConam>(), true},
      {"CancelarNota_ViaProxy", Comando<TqbkCancelarNota_ProxyNFSeConam>(), true},
  };
}

void TqbkConamCollection::RegisterItems() {
  // The inherited rows go in first so that those of LinhasConam take over the aliases they share.
  // The loop over the aliases comes last so that it reaches both sets; the cast passes over
  // commands that are not SOAP requests.
  TqbkAbrasfCollection::RegisterItems();
  AdicionarLinhas(LinhasConam());
  // The city answers slowly: its own requests wait longer, the component's TimeOut (every other
  // city's) stays as it is.
  for (const std::string& alias : fb::split(GetItems().ObterApelidos(), ','))
    if (auto* soap = dynamic_cast<TqbkSOAPItem*>(ObterItem(alias))) soap->SetTimeOutEnvio(kTimeOutConam);
}

// The literal is two backslash characters once the C++ escapes are read.
std::string TqbkRetornaStringQuebraDeLinhaConam::RetornaQuebraDeLinhaPadrao() { return "\\\\"; }

// ---- EnviarLoteRPS ---------------------------------------------------------------------------------

void TqbkEnviarLoteRPSConam::RegisterParams() {
  TqbkEnviarLoteRPSAbrasf::RegisterParams();
  // The Extras bring CodigoUsuario and CodigoContribuinte, without which MontarLogin refuses to
  // build the request.
  Parametros().RegistrarParametro("Extras", "");
}

std::string TqbkEnviarLoteRPSConam::MontarXMLEnvio(TqbkCustomNFSe* aComponente) {
  std::string xml = TratarCaracteres(Parametros().GetValue("XML"), true);
  const std::string login = MontarLogin(Parametros().GetValue("Extras"), false);
  // A plain text replacement, so opening and closing tags change together: "<PROCESSARPS>" becomes
  // "<ws_nfe.PROCESSARPS>". The XML given must have the bare name, as one already prefixed would
  // get the prefix twice.
  xml = fb::replaceAll(xml, "PROCESSARPS", "ws_nfe.PROCESSARPS");
  // The login goes in as the sibling just before SDTRPS. The match is on the exact tag, so SDTRPS
  // must come without attributes or prefix.
  xml = fb::replaceAll(xml, "<SDTRPS>", login + "<SDTRPS>");
  return EnveloparSoap(aComponente, xml);
}

std::string TqbkEnviarLoteRPSConam::ObterIdentificadorEnvio(const std::string& aXml) {
  return TextoXPathEnvio(aXml, "//*[local-name()=\"NumRps\"]");
}

// Gives one pointer key for each Reg20Item of the request, in document order. The prestador's CNPJ
// is read once and shared by them all. A request without that CNPJ throws, while one without any
// RPS leaves the list empty.
void TqbkEnviarLoteRPSConam::ObterChavesRps(const std::string& aXml, std::vector<std::string>& aChaves) {
  aChaves.clear();
  fb::engine::TqbkXPath doc;
  doc.LoadXML(aXml);
  if (!doc.SelectNode("//*[local-name()=\"SDTRPS\"]//*[local-name()=\"CPFCNPJ\"]"))
    throw EqbkNFSeException(
        "Erro ao processar o retorno do envio: não foi possível encontrar o CNPJ do Prestador no XML de envio");
  const std::string cnpj = doc.GetNode().text();
  if (!doc.SelectNodes(kXPathReg20Item)) return;
  // Counts from 1 and serves only the error message, for instance "NumRps 2" for the second RPS.
  int i = 0;
  for (const fb::xml::Node& rps : doc.GetNodeList()) {
    ++i;
    // Each RPS's values are read under its own node.
    std::string valores[2];
    const char* const nomes[2] = {"NumRps", "SerRps"};
    for (int k = 0; k < 2; ++k) {
      const auto v = TextoFilho(rps, nomes[k]);
      if (!v)
        throw EqbkNFSeException(fb::formatMessage(
            "Erro ao gerar arquivos-ponteiros: não foi possível encontrar valor chave \"%s %s\"", std::string(nomes[k]),
            std::to_string(i)));
      valores[k] = *v;
    }
    aChaves.push_back(fb::engine::ChavePonteiro(PartesChaveConam(cnpj, valores[0], valores[1])));
  }
}

// Pointer files are written only when the reply holds a real protocol. A reply that cannot be
// parsed, or whose protocol is missing, blank or "0", leaves none and raises no error.
void TqbkEnviarLoteRPSConam::GerarPonteirosRps(TqbkCustomNFSe*, const std::string& aRequisicao,
                                               const std::string& aResposta) {
  // This reference decodes to a carriage return, which would otherwise end up in the text read
  // from the reply.
  const std::string resposta = fb::replaceAll(aResposta, "&#xD;", "");
  std::string protocolo;
  try {
    if (!LerValorXPath(resposta, RetornaXPathProtocolo(), protocolo)) return;
  } catch (const std::exception&) {
    return;
  }
  protocolo = fb::trim(protocolo);
  if (protocolo.empty() || protocolo == "0") return;
  std::vector<std::string> chaves;
  // Outside the try on purpose of effect: a request lacking a key value still raises its error to
  // the caller, unlike an unreadable reply.
  ObterChavesRps(aRequisicao, chaves);
  GerarArquivosPonteiro(GetArquivoLogEnvio(), chaves);
}

// ---- ConsultarLoteRPS --------------------------------------------------------------------------------

void TqbkConsultarLoteRpsConam::RegisterParams() {
  TqbkConsultarLoteRpsAbrasf::RegisterParams();
  Parametros().RegistrarParametro("Extras", "");
}

std::string TqbkConsultarLoteRpsConam::MontarXMLEnvio(TqbkCustomNFSe* aComponente) {
  std::string protocolo;
  Parametros().GetValueChecked("Protocolo", true, protocolo, std::string());
  return ComoExcecaoNFSe([&] {
    const std::string login = MontarLogin(Parametros().GetValue("Extras"), true);
    const std::string nome = RetornaNomeArquivoTemplate();
    // Line breaks are taken out of the template before it is filled, so the inserted values are
    // not touched. The cancellation does it after filling, which flattens its values too.
    const std::string modelo = TqbkCustomNFSe::RemoverQuebrasDeLinha(aComponente->LoadTemplate(nome));
    const std::string xml =
        TqbkCustomNFSe::PreencherTemplate(modelo, nome, EscaparXml(protocolo), login);
    return EnveloparSoap(aComponente, TratarXmlEntrada(aComponente, xml));
  });
}

// ---- CancelarNFSe ----------------------------------------------------------------------------------

void TqbkCancelarNFSeConam::RegisterParams() {
  TqbkCancelarNFSeAbrasf::RegisterParams();
  for (const char* nome : {"Extras", "SerieNota", "MotivoCancelamento", "SerieRPS", "NumeroRPS", "ValorNota",
                           "PodeCancelarGuia"})
    Parametros().RegistrarParametro(nome, "");
}

// Only the note number and the login codes are required here; the other parameters may be blank
// and then go in as empty text.
std::string TqbkCancelarNFSeConam::MontarXMLEnvio(TqbkCustomNFSe* aComponente) {
  std::string numero;
  Parametros().GetValueChecked("NumeroNFSe", true, numero, std::string());
  const auto valor = [&](const char* nome) { return Parametros().GetValue(nome); };
  const std::string login = MontarLogin(valor("Extras"), true);
  return ComoExcecaoNFSe([&] {
    // The values are matched to the template by position, so their order must follow the
    // placeholders of "CancelarNfse.xml".
    const std::string nome = "CancelarNfse.xml";
    // The login block is XML already; the other values go in as XML text.
    std::string xml = PreencherEscapado(aComponente->LoadTemplate(nome), nome,
                                        {"###LOGIN###", valor("SerieNota"), numero, valor("SerieRPS"), valor("NumeroRPS"),
                                         valor("ValorNota"), valor("MotivoCancelamento"), valor("PodeCancelarGuia")});
    // The marker has no character that XML escaping changes, so it comes through PreencherEscapado
    // intact and can be swapped for the login afterwards. Passing the login itself would turn its
    // tags into "&lt;" text.
    xml = fb::replaceAll(xml, "###LOGIN###", login);
    xml = TqbkCustomNFSe::RemoverQuebrasDeLinha(EnveloparSoap(aComponente, xml));
    return TratarCaracteres(xml, true);
  });
}

std::string TqbkCancelarNFSeConam::ComandoIdentificadorCancelamento() { return "//*[local-name()=\"NumeroNota\"]"; }

// ---- GerarXMLPorTX2_ViaProxy -----------------------------------------------------------------------

void TqbkGerarXMLPorTX2_ProxyNFSeConam::LerArquivoTx2(TqbkCustomNFSe* aComponente) {
  TqbkGerarXMLPorTX2_ProxyNFSeAbrasf::LerArquivoTx2(aComponente);
  // A TX2 given as text is counted like a file's.
  blumenau::RecusarTx2ComVariosRps(GetArquivoTx2(), "Padrão Conam não aceita inclusão em lote.");
}

void TqbkGerarXMLPorTX2_ProxyNFSeConam::SubstituirDelimitadorLinha(TqbkCustomNFSe* aComponente, std::string& aXml) {
  // Checked before the base method runs, so Extras asking for a synchronous send end the
  // generation with an error instead of yielding XML.
  if (EnvioSincronoExtras(Parametros().GetValue("Extras")))
    throw EqbkNFSeOperacaoIndisponivelException("Geração de XML síncrono não disponível para o padrão CONAM.");
  TqbkGerarXMLPorTX2_ProxyNFSeAbrasf::SubstituirDelimitadorLinha(aComponente, aXml);
}

// ---- proxies -----------------------------------------------------------------------------------------

std::string TqbkEnviar_ProxyNFSeConam::EnveloparWSDL(TqbkCustomNFSe*, const std::string& aXml) { return aXml; }

void TqbkEnviarSincrono_ProxyNFSeConam::InternalExecute(TqbkCustomNFSe*) {
  throw EqbkNFSeOperacaoIndisponivelException("Envio Síncrono não disponível.\rUse o serviço de Envio Assíncrono.");
}

// Nothing is signed: the "XML" parameter becomes the response unchanged, so a caller that always
// runs the signing step can go on with the same text.
void TqbkAssinar_ProxyNFSeConam::InternalExecute(TqbkCustomNFSe* aComponente) {
  TqbkCollectionItem::InternalExecute(aComponente);
  SetResponse(Parametros().GetValue("XML"));
}

std::string TqbkConsultarLote_ProxyNFSeConam::RetornaXPathNumeroNfseLote() { return kXPathXmlNotas; }

std::string TqbkConsultarLote_ProxyNFSeConam::RetornaXPathCodigoErro() { return kXPathDescription; }

// Sorts a lot reply into one of three outcomes. Any XML_Notas gives "LoteNotas" with "4". Failing
// that, a Description such as "Lote em processamento" gives "ListaErros" with "2", as the lot is
// still being worked on. Everything else gives "ListaErros" with "3".
void TqbkConsultarLote_ProxyNFSeConam::ClassificarRetornoLote(TqbkCustomNFSe*, const std::string& aXml,
                                                              std::string& aTipo, std::string& aSituacao) {
  fb::engine::TqbkXPath doc;
  bool notas = false;
  std::string descricao;
  try {
    doc.LoadXML(aXml);
    notas = doc.SelectNode(RetornaXPathNumeroNfseLote());
    // The description is read only when there are no notes, so a reply holding both counts as one
    // with notes.
    if (!notas && doc.SelectNode(RetornaXPathCodigoErro())) descricao = doc.GetNode().text();
  } catch (const std::exception&) {
    // A reply that is not well-formed XML leaves the description empty as well and so falls to the
    // last case, "3".
    notas = false;
  }
  if (notas) {
    aTipo = "LoteNotas";
    aSituacao = "4";
  } else if (fb::ifind(descricao, "Processamento") != std::string::npos ||
             fb::ifind(descricao, "Em Processo De Carga") != std::string::npos) {
    aTipo = "ListaErros";
    aSituacao = "2";
  } else {
    aTipo = "ListaErros";
    aSituacao = "3";
  }
}

void TqbkConsultarNota_ProxyNFSeConam::InternalExecute(TqbkCustomNFSe*) {
  throw EqbkNFSeOperacaoIndisponivelException(kNaoSuportada);
}

void TqbkConsultarNFSePorRPS_ProxyNFSeConam::InternalExecute(TqbkCustomNFSe*) {
  throw EqbkNFSeOperacaoIndisponivelException(kNaoSuportada);
}

// ---- CancelarNota_ViaProxy -------------------------------------------------------------------------

std::string TqbkCancelarNota_ProxyNFSeConam::ObterSerieNota() { return ObterValorChave(1); }
// The parts of the note key go by position: 1 is the note's series, 2 the RPS series, 3 the RPS
// number and 4 the note's value. A key given in another order would put the values in the wrong
// fields of the request.
std::string TqbkCancelarNota_ProxyNFSeConam::ObterSerieRPS() { return ObterValorChave(2); }
std::string TqbkCancelarNota_ProxyNFSeConam::ObterNumeroRPS() { return ObterValorChave(3); }
std::string TqbkCancelarNota_ProxyNFSeConam::ObterValorNota() { return ObterValorChave(4); }

std::string TqbkCancelarNota_ProxyNFSeConam::ObterMotivoCancelamento() {
  const std::string motivo = Extra(*this, "MotivoCancelamento");
  // A reason of spaces alone counts as missing and gets the fixed text; any other is passed on as
  // given, without trimming.
  return fb::trim(motivo).empty() ? std::string("NFSe cancelada  pedido do prestador.") : motivo;
}

std::string TqbkCancelarNota_ProxyNFSeConam::ObterPodeCancelarGuia() {
  const std::string guia = Extra(*this, "PodeCancelarGuia");
  // "N" goes out unless the caller's Extras say otherwise.
  return fb::trim(guia).empty() ? std::string("N") : guia;
}

// Passes the key parts and Extras to the cancellation command, which reads them in its
// MontarXMLEnvio, so this must happen before that command runs. Each parameter that method reads
// is set here, so nothing from an earlier cancellation stays behind.
void TqbkCancelarNota_ProxyNFSeConam::PreencherParametrosCancelamento(TqbkCustomNFSe* aComponente) {
  TqbkCollectionItem* cancelar = aComponente->ObterComando(RetornaComandoCancelamento());
  TqbkParams& p = cancelar->Parametros();
  // Handed over whole because the command takes the login codes from it.
  p.SetValue("Extras", Parametros().GetValue("Extras"));
  p.SetValue("NumeroNFSe", ObterNumeroNFSe());
  p.SetValue("SerieNota", ObterSerieNota());
  p.SetValue("SerieRPS", ObterSerieRPS());
  p.SetValue("NumeroRPS", ObterNumeroRPS());
  p.SetValue("ValorNota", ObterValorNota());
  p.SetValue("PodeCancelarGuia", ObterPodeCancelarGuia());
  p.SetValue("MotivoCancelamento", ObterMotivoCancelamento());
}

std::string TqbkCancelarNota_ProxyNFSeConam::XmlSelectMotivoFalhaCancelamento() { return kXPathDescription; }

// Success and failure are two separate tests, not opposites. A reply without a Retorno, or with a
// value other than "true" and "false", fails both and is neither accepted nor refused.
bool TqbkCancelarNota_ProxyNFSeConam::CancelamentoSucesso(const std::string& aResposta) {
  std::string retorno;
  return LerValorXPath(aResposta, kXPathRetornoCancelamento, retorno) && fb::iequals(retorno, "true");
}

bool TqbkCancelarNota_ProxyNFSeConam::CancelamentoFalha(const std::string& aResposta) {
  std::string retorno;
  return LerValorXPath(aResposta, kXPathRetornoCancelamento, retorno) && fb::iequals(retorno, "false");
}

// ---- GerarRegisterXml --------------------------------------------------------------------------------

std::string TqbkGerarRegisterXmlNFSeConam::ComandoNodeRps() { return kXPathReg20Item; }
// These two name XML_Notas, while ContarNfse and ObterNfsePorIndice below select Reg20Item by
// themselves.
std::string TqbkGerarRegisterXmlNFSeConam::ComandoNodeNfse() { return kXPathXmlNotas; }
std::string TqbkGerarRegisterXmlNFSeConam::ComandoNodeNfsePorIndice() { return kXPathXmlNotas; }
std::string TqbkGerarRegisterXmlNFSeConam::ComandoSelecaoRpsChave() { return kXPathReg20Item; }

// Makes the register straight from RPS XML, with one record per Reg20Item. Namespaces are removed
// before loading because RenomearTributos looks for unprefixed tags.
std::string TqbkGerarRegisterXmlNFSeConam::GerarRegisterXmlRps(TqbkCustomNFSe*, const std::string& aXml) {
  fb::engine::TqbkXPath selecao;
  selecao.LoadXML(RemoverNamespaces(aXml));
  ContarRps(selecao);
  // An assignment, not an append: the tag methods add to this field, so it has to start afresh for
  // each run.
  XmlRegistro = "<?xml version=\"1.0\" encoding=\"utf-8\"?>";
  AbrirTag(RetornaSecaoImpressao());
  // Selected again here, so the loop runs over the RPS nodes whatever ContarRps left selected in
  // the same object.
  selecao.SelectNodes(ComandoNodeRps());
  for (const fb::xml::Node& no : selecao.GetNodeList()) {
    AbrirTag(RetornaSecaoRegistro());
    // Only the root element goes in, since an XML declaration is not allowed in the middle of a
    // document.
    AdicionarTexto(RenomearTributos(ObterElementoRaiz(no.xml(true))));
    FecharTag(RetornaSecaoRegistro());
  }
  FecharTag(RetornaSecaoImpressao());
  return fb::engine::NormalizeXml(XmlRegistro);
}

// Throws instead of returning zero, so a count that comes back is at least 1.
int TqbkGerarRegisterXmlNFSeConam::ContarNfse(fb::engine::TqbkXPath& aSelecao) {
  if (!aSelecao.SelectNodes(kXPathReg20Item)) throw EqbkNFSeImpressaoException("Não foi possível encontrar NFSe na consulta");
  return static_cast<int>(aSelecao.GetNodeList().size());
}

void TqbkGerarRegisterXmlNFSeConam::ObterNfsePorIndice(fb::engine::TqbkXPath& aSelecao, int aIndice) {
  // The n-th Reg20Item of the whole reply, wherever its parent is.
  if (!aSelecao.SelectNode(fb::formatMessage("(" + std::string(kXPathReg20Item) + ")[%d]", aIndice)))
    throw CreateFmt<EqbkNFSeImpressaoException>("Não foi possível encontrar a NFSe nº %d na consulta", aIndice);
  // The tax fields get the same renaming as in GerarRegisterXmlRps, so a note and an RPS show them
  // under the same names.
  AbrirTag("Nfse");
  AdicionarTexto(RenomearTributos(ElementoSemNamespaces(aSelecao.GetNode())));
  FecharTag("Nfse");
}

std::string TqbkGerarRegisterXmlNFSeConam::ObterValorNo(fb::engine::TqbkXPath& aSelecao, const std::string& aPai,
                                                        int aIndice, const std::string& aFilho) {
  // Names are this class's own constants, never reply values.
  const std::string xpath =
      fb::formatMessage("(//*[local-name()=\"%s\"])[%d]//*[local-name()=\"%s\"]", aPai, aIndice, aFilho);
  // The child may be at any depth under the chosen parent, and aIndice counts from 1 over the
  // whole document. A missing element and an empty one both give "", which ObterChaveRps treats as
  // no key.
  return aSelecao.SelectNode(xpath) ? aSelecao.GetNode().text() : std::string();
}

// Looks in a send log for the RPS with this number and series. It returns the whole SDTRPS when
// that block belongs to the CNPJ, otherwise the matching RPS alone, and an empty string when
// nothing matches.
std::string TqbkGerarRegisterXmlNFSeConam::ProcurarRps(const std::string& aLog, const std::string& aCnpj,
                                                       const std::string& aNumero, const std::string& aSerie) {
  fb::engine::TqbkXPath& doc = LogsLidos().Documento(aLog, ComandoSelecaoRpsChave());
  if (!doc.SelectNodes(ComandoSelecaoRpsChave())) return {};
  // Copied out before the next SelectNode on the same document, which may replace the current
  // selection.
  const fb::xml::NodeList candidatos = doc.GetNodeList();
  // The log's first NumRps is read without its leading zeros ("0012" is the note's "12").
  fb::xml::Node primeiroNumero;
  if (doc.SelectNode("//*[local-name()=\"NumRps\"]")) primeiroNumero = doc.GetNode();
  const auto numeroDe = [&](const fb::xml::Node& rps) -> std::optional<std::string> {
    const fb::xml::Node n = rps.childElement("NumRps");
    if (!n) return std::nullopt;
    // Only the node that is the log's first NumRps loses its zeros; the numbers after it are
    // compared as written.
    return n == primeiroNumero ? SemZerosAEsquerda(n.text()) : n.text();
  };
  const auto confere = [&](const fb::xml::Node& rps) {
    // A missing NumRps or SerRps is nullopt, which equals no string, not even an empty one, so
    // such an RPS cannot match.
    return numeroDe(rps) == aNumero && TextoFilho(rps, "SerRps") == aSerie;
  };
  // Padded with zeros on the left to 14 digits, so "1234567000195" becomes "01234567000195", the
  // form CPFCNPJ is compared in.
  const std::string cnpj14 = fb::padLeft(aCnpj, 14, '0');
  // The SDTRPS of the prestador's document that holds the RPS...
  for (const fb::xml::Node& rps : candidatos) {
    if (!confere(rps)) continue;
    // Climbs to the nearest SDTRPS and stops there whether or not its document matches; a mismatch
    // moves on to the next RPS of the same number and series.
    for (fb::xml::Node p = rps.parent(); p && p.type() == fb::xml::NodeType::Element; p = p.parent())
      if (p.localName() == "SDTRPS") {
        if (TextoFilho(p, "CPFCNPJ") == cnpj14) return p.xml(true);
        break;
      }
  }
  // ... else the RPS itself, whoever's it is.
  for (const fb::xml::Node& rps : candidatos)
    if (confere(rps)) return rps.xml(true);
  return {};
}

void TqbkGerarRegisterXmlNFSeConam::ObterChaveRps(TqbkCustomNFSe* aComponente, fb::engine::TqbkXPath& aSelecao,
                                                  int aIndice, const std::string& aRpsLogEnvio) {
  const std::string cnpj = aComponente->GetCNPJ();
  const std::string numero = ObterValorNo(aSelecao, "Reg20Item", aIndice, "NumRps");
  const std::string serie = ObterValorNo(aSelecao, "Reg20Item", aIndice, "SerRps");
  // Without all three key parts there is nothing to search by, and the record simply goes without
  // its RPS.
  if (cnpj.empty() || numero.empty() || serie.empty()) return;
  try {
    // The log text given by the caller comes first. Only when it is empty is the pointer file
    // looked up, and its content is the name of the log to read.
    const std::string* log = &aRpsLogEnvio;
    if (aRpsLogEnvio.empty()) {
      log = nullptr;
      const std::string ponteiro = PonteiroConam(aComponente->GetDiretorioXmlImpressao(), cnpj, numero, serie);
      if (!ponteiro.empty()) {
        const std::string nome = fb::trim(GetKarstUtils().LerArquivo(ponteiro));
        if (!nome.empty()) log = LogsLidos().Texto(nome, GetKarstUtils());
      }
    }
    // No pointer file, an empty one or a log that gives no text ends here without an error: the
    // RPS is optional in the record.
    if (!log) return;
    const std::string rps = ProcurarRps(*log, cnpj, numero, serie);
    if (!rps.empty())
      AdicionarTexto(SubstituirQuebrasDeLinha(aComponente, ObterElementoRaiz(RemoverNamespaces(rps))));
  } catch (const EqbkNFSeImpressaoException&) {
    // Caught before the general handler so that it goes on unchanged; other exceptions are turned
    // into this type, keeping their message.
    throw;
  } catch (const std::exception& e) {
    throw EqbkNFSeImpressaoException(e.what());
  }
}

}  // namespace fb::nfse::conam
