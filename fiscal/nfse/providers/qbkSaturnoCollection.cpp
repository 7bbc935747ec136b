/*
 * Builds, sends and reads the messages of a provider whose notes are "nota" elements and whose
 * requests carry the password in a "chave" element. The collection lays its own command rows over
 * the ABRASF 2.x ones. The two commands that build requests fill a template, wrap it in the SOAP
 * envelope and pass the password through one helper that registers it for masking. A query asks
 * for a whole month, so the wanted note is picked out of the reply afterwards. The proxy commands
 * either prepare data for a direct command, hand the work to it, or throw at once.
 */
#include "fiscal/nfse/providers/qbkSaturnoCollection.h"

#include <exception>
#include <functional>

#include "common/Format.h"
#include "common/Text.h"
#include "common/xml/XmlDocument.h"
#include "fiscal/engine/qbkNFSeUtils.h"
#include "fiscal/engine/qbkNFSeXmlUtils.h"
#include "fiscal/nfse/NFSeEngine.h"

namespace fb::nfse::saturno {

namespace {

const char* const kGerarNfse = "GerarNfse";

// The name is looked up in the text of the "Extras" parameter. The result starts empty, and the
// callers that pass false accept an empty value as "not given".
std::string extra(const std::string& aExtras, const char* aNome, bool aObrigatorio) {
  std::string v;
  LerParametroExtra(aExtras, aNome, aObrigatorio, v);
  return v;
}

// The password as the request carries it (XML text), in its chave element: masked in the run's
// logs and messages.
std::string senhaRequisicao(TqbkSOAPItem& aComando, const std::string& aSenha) {
  // Both request builders, the send and the note query, come through here, so the element is
  // registered before the password is put into any message. A new request that carries the
  // password should take the same way.
  aComando.RegistrarSegredo(fb::SecretPlace::element("chave"));
  return TqbkCustomNFSe::EscaparXml(aSenha);
}

// Every element below aNo (aNo included) whose local name is aNome, in document order.
void elementos(const fb::xml::Node& aNo, const std::string& aNome, std::vector<fb::xml::Node>& aLista) {
  // Preorder walk: a node is added before its children, which keeps document order. The search
  // goes on below a match, so a "nota" nested in another one is listed too. The local name leaves
  // prefixes out of the comparison.
  if (aNo.type() == fb::xml::NodeType::Element && aNo.localName() == aNome) aLista.push_back(aNo);
  for (fb::xml::Node f = aNo.firstChild(); f; f = f.nextSibling()) elementos(f, aNome, aLista);
}

// The "nota" of the reply whose "numero" child holds exactly aNumero; null when none does (or the
// text does not load). The number is compared in code, never put into an XPath.
fb::xml::Node notaDoNumero(const fb::xml::Document& aDoc, const std::string& aNumero) {
  // A document that was never loaded has no root and gives the null node, which callers test as
  // false.
  if (!aDoc.root()) return {};
  std::vector<fb::xml::Node> notas;
  elementos(aDoc.root(), "nota", notas);
  // The first match wins, and the comparison is of text, not of value: "007" does not match "7".
  // Only direct children named "numero" count, so a "numero" deeper inside the note cannot select
  // it. The node belongs to the document, which must outlive its use.
  for (const fb::xml::Node& nota : notas)
    for (const fb::xml::Node& filho : nota.childElements())
      if (filho.localName() == "numero" && filho.text() == aNumero) return nota;
  return {};
}

// The positions of the opening tags of aNome in aXml ("<nome" followed by ">", "/" or a blank).
std::vector<std::size_t> aberturas(const std::string& aXml, const std::string& aAbertura) {
  // The character after the name decides: searching "<nota" finds "<nota>" and "<nota id=" but not
  // "<notas>", where an "s" follows. The positions come out in ascending order, on which the
  // backward insertion of the delimiter relies. The cast to unsigned char is needed because
  // isspace is undefined for negative values.
  std::vector<std::size_t> r;
  for (std::size_t p = aXml.find(aAbertura); p != std::string::npos; p = aXml.find(aAbertura, p + 1)) {
    const std::size_t fim = p + aAbertura.size();
    if (fim < aXml.size() && (aXml[fim] == '>' || aXml[fim] == '/' || std::isspace(static_cast<unsigned char>(aXml[fim]))))
      r.push_back(p);
  }
  return r;
}

}  // namespace

std::string NormalizarRespostaConsultaSaturno(const std::string& aResposta) {
  // Unescaping comes first, because a reply carried as escaped text shows its tags and
  // declarations only afterwards.
  std::string r = TqbkCustomNFSe::DesescaparXml(aResposta);
  for (const char* declaracao :
       {"<?xml version=\"1.0\" encoding=\"ISO-8859-1\"?>", "<?xml version=\"1.0\" encoding=\"UTF-8\"?>"}) {
    // The match is exact, and one occurrence of each declaration is removed. A declaration left in
    // the middle of the text would keep the parser from loading it.
    if (const auto p = r.find(declaracao); p != std::string::npos) r.erase(p, std::string(declaracao).size());
  }
  // "&amp" without its ";" first, then every "&" escaped, then the doubled escapes undone: every
  // ampersand ends as exactly one "&amp;".
  std::string semPontoEVirgula;
  for (std::size_t i = 0; i < r.size(); ++i) {
    semPontoEVirgula += r[i];
    // Copies character by character and completes an unfinished "&amp": "A &amp B" becomes "A
    // &amp; B". The "&" is already copied, so "amp;" is added and the index skips the three
    // letters read. The end of the text counts as a missing ";".
    if (r.compare(i, 4, "&amp") == 0 && (i + 4 >= r.size() || r[i + 4] != ';')) {
      semPontoEVirgula += "amp;";
      i += 3;
    }
  }
  // A bare "&" becomes "&amp;" here, while an "&amp;" becomes "&amp;amp;" and is brought back by
  // the next replacement. Other references are escaped as well: "&lt;" ends as "&amp;lt;", so it
  // loads as the literal text "&lt;" and not as "<".
  r = fb::replaceAll(semPontoEVirgula, "&", "&amp;");
  return fb::replaceAll(r, "&amp;amp;", "&amp;");
}

std::string RespostaNotaNaoEncontrada(const std::string& aNumero) {
  // Has the same "notas", "nota", "codigo" and "mensagem" shape as an error list of the service,
  // so one reading serves both. The number comes from the caller and is escaped to keep the text
  // well formed.
  return "<notas><nota><codigo>-1</codigo><mensagem>Nao foi possivel localizar a nota " +
         TqbkCustomNFSe::EscaparXml(aNumero) + ", verifique os dados.</mensagem></nota></notas>";
}

// ---- the collection ------------------------------------------------------------------------------

TqbkLinhasColecao LinhasSaturno() {
  return {
      {"RetornaStringQuebraDeLinha", Comando<TqbkRetornaStringQuebraDeLinhaSaturno>(), true},
      {"EnviarLoteRPS", Comando<TqbkEnviarLoteRPSSaturno>(), true},
      {"ConsultarNFSe", Comando<TqbkConsultarNFSeSaturno>(), true},
      {"ObterLinkImpressaoNfse", Comando<TqbkObterLinkImpressaoSaturno>(), true},
      {"GerarRegisterXml", Comando<TqbkGerarRegisterXmlNFSeSaturno>(), true},
      {"ObterPdfExporta", Comando<TqbkObterPDFExporta>(), true},
      {"ConsultarNota_ViaProxy", Comando<TqbkConsultarNota_ProxyNFSeSaturno>(), true},
      {"EnviarSincrono_ViaProxy", Comando<TqbkEnviarSincrono_ProxyNFSeSaturno>(), true},
      {"Enviar_ViaProxy", Comando<TqbkEnviar_ProxyNFSeSaturno>(), true},
      {"AssinarXML_ViaProxy", Comando<TqbkAssinar_ProxyNFSeSaturno>(), true},
      {"ConsultarLote_ViaProxy", Comando<TqbkConsultarLote_ProxyNFSeSaturno>(), true},
      {"CancelarNota_ViaProxy", Comando<TqbkCancelarNota_ProxyNFSeSaturno>(), true},
      {"ConsultarNFSePorRPS_ViaProxy", Comando<TqbkConsultarNFSePorRPS_ProxyNFSeSaturno>(), true},
      {"GerarXMLPorTX2_ViaProxy", Comando<TqbkGerarXMLPorTX2_ProxyNFSeSaturno>(), true},
  };
}

void TqbkSaturnoCollection::RegisterItems() {
  // The base rows must be in place first: the own rows carry the replace flag and take over the
  // commands of the same name.
  TqbkAbrasf22Collection::RegisterItems();
  AdicionarLinhas(LinhasSaturno());
}

std::string TqbkRetornaStringQuebraDeLinhaSaturno::RetornaQuebraDeLinhaPadrao() { return "&lt;br /&gt;"; }

// ---- EnviarLoteRPS -------------------------------------------------------------------------------

void TqbkEnviarLoteRPSSaturno::RegisterParams() {
  TqbkEnviarLoteRPSAbrasf22::RegisterParams();
  // The base class may have registered "Extras" already, so it is added only when absent.
  if (!Parametros().Exists("Extras")) Parametros().RegistrarParametro("Extras", "");
}

std::string TqbkEnviarLoteRPSSaturno::RetornaNomeServico() { return kGerarNfse; }
std::string TqbkEnviarLoteRPSSaturno::RetornaSoapActionName() { return kGerarNfse; }
int TqbkEnviarLoteRPSSaturno::RetornaTipoServico() { return 8; }

// The password is required even though "XML" is not. It is inserted after the literal
// "</inscricao>", so a closing tag with a prefix gets no "chave". "<inscricao>12</inscricao>"
// becomes "<inscricao>12</inscricao><chave>...</chave>".
std::string TqbkEnviarLoteRPSSaturno::MontarXMLEnvio(TqbkCustomNFSe* aComponente) {
  std::string xml;
  Parametros().GetValueChecked("XML", false, xml, std::string());
  const std::string senha = senhaRequisicao(*this, extra(Parametros().GetValue("Extras"), "Senha", true));
  xml = fb::replaceAll(xml, "</inscricao>", "</inscricao><chave>" + senha + "</chave>");
  xml = TratarXmlEntrada(aComponente, xml);
  const std::string nome = "RecepcionarRpsSincrono.xml";
  const std::string requisicao = ComoExcecaoNFSe([&] {
    return TqbkCustomNFSe::PreencherTemplate(TqbkCustomNFSe::RemoverQuebrasDeLinha(aComponente->LoadTemplate(nome)),
                                             nome, xml);
  });
  // Line breaks are taken out again after the envelope is added, because the message and the
  // envelope may bring their own.
  return TqbkCustomNFSe::RemoverQuebrasDeLinha(EnveloparSoap(aComponente, requisicao));
}

std::string TqbkEnviarLoteRPSSaturno::TratarXmlEntrada(TqbkCustomNFSe*, const std::string& aXml) {
  // Only the bare wrapper tags go and their content stays: "<nota><a>1</a></nota>" becomes
  // "<a>1</a>". An opening tag with attributes would not match.
  return fb::replaceAll(fb::replaceAll(aXml, "<nota>", ""), "</nota>", "");
}

// ---- ConsultarNFSe -------------------------------------------------------------------------------

TqbkConsultarNFSeSaturno::TqbkConsultarNFSeSaturno()
    : TqbkConsultarNFSeAbrasf({"ConsultarNFSe", "consultar_nfse_", "", "consultarnfse.xml", 4,
                               std::vector<std::string>{"NumeroNFSe", "Ano", "Mes", "Senha"}, ""}) {}

std::string TqbkConsultarNFSeSaturno::MontarXMLEnvio(TqbkCustomNFSe* aComponente) {
  std::string ano = Parametros().GetValue("Ano"), mes = Parametros().GetValue("Mes"), senha;
  Parametros().GetValueChecked("Senha", true, senha, std::string());
  senha = senhaRequisicao(*this, senha);
  // The clock is read once, so year and month cannot come from two sides of a year's end. Each is
  // defaulted on its own: "Ano" 2023 with an empty "Mes" asks for the current month of 2023.
  const fb::DateTime hoje = fb::DateTime::now();
  if (ano.empty()) ano = fb::formatDateTime("yyyy", hoje);
  if (mes.empty()) mes = fb::formatDateTime("mm", hoje);
  return ComoExcecaoNFSe([&] {
    const std::string nome = RetornaNomeArquivoTemplate();
    // The values are positional and must follow the template's order: year, month, CNPJ,
    // registration, password. The password is already escaped by senhaRequisicao; escaping it here
    // again would change it.
    const std::string x = TqbkCustomNFSe::PreencherTemplate(
        aComponente->LoadTemplate(nome), nome, TqbkCustomNFSe::EscaparXml(ano), TqbkCustomNFSe::EscaparXml(mes),
        TqbkCustomNFSe::EscaparXml(aComponente->GetCNPJ()),
        TqbkCustomNFSe::EscaparXml(aComponente->GetInscricaoMunicipal()), senha);
    return TqbkCustomNFSe::RemoverQuebrasDeLinha(EnveloparSoap(aComponente, x));
  });
}

// The request holds no note number, so the identifier comes from the parameter and the XML is
// ignored.
std::string TqbkConsultarNFSeSaturno::ObterIdentificadorEnvio(const std::string&) {
  return Parametros().GetValue("NumeroNFSe");
}

void TqbkConsultarNFSeSaturno::InternalExecute(TqbkCustomNFSe* aComponente) {
  TqbkConsultarNFSeAbrasf::InternalExecute(aComponente);
  const std::string numero = Parametros().GetValue("NumeroNFSe");
  // Without a number there is nothing to select, and the response stays as the base class left it.
  if (numero.empty()) return;
  const std::string resposta = GetResponse();
  const std::string texto = NormalizarRespostaConsultaSaturno(resposta);
  // Declared outside the try so that the node found below still has its document; after a failed
  // load it is empty and no note is found.
  fb::xml::Document doc;
  try {
    doc = fb::xml::Document::parse(texto);
  } catch (const std::exception&) {
    // A reply that does not load holds no note: the rules below decide.
  }
  // The order matters: a note with the right number wins even when the text also holds a "codigo".
  // The selected note is cut from the normalized text, while the error branch gives back the reply
  // as received.
  if (const fb::xml::Node nota = notaDoNumero(doc, numero)) {
    SetResponse(nota.xml());
  } else if (!ExtrairConteudoTag("notas", texto).empty() && !ExtrairConteudoTag("codigo", texto).empty()) {
    SetResponse(resposta);
  } else {
    SetResponse(RespostaNotaNaoEncontrada(numero));
  }
}

// ---- ObterLinkImpressaoNfse ----------------------------------------------------------------------

void TqbkObterLinkImpressaoSaturno::InternalExecute(TqbkCustomNFSe*) {
  // The CDATA markers go first because markup inside CDATA is plain text, where no "url" element
  // could be found.
  try {
    std::string xml;
    Parametros().GetValueChecked("XML", true, xml, "");
    std::string link = ObterLinkImpressao(fb::engine::RemoveCData(xml));
    // The order of the two replacements matters: "a=1&amp;b=2" becomes "a=1&b=2", and "&amp;;"
    // first becomes "&;" and then "&".
    link = fb::replaceAll(fb::replaceAll(link, "&amp;", "&"), "&;", "&");
    SetResponse(link);
  } catch (...) {
    // The exception is shown to VerificarExcecao first; when that returns, the same exception goes
    // on to the caller.
    VerificarExcecao(std::current_exception());
    throw;
  }
}

std::string TqbkObterLinkImpressaoSaturno::RetornaModeloLink() { return "//*[local-name()=\"url\"]"; }
std::string TqbkObterLinkImpressaoSaturno::RetornaXPathLink() { return "url"; }

// ---- GerarRegisterXml ----------------------------------------------------------------------------

std::string TqbkGerarRegisterXmlNFSeSaturno::GerarRegisterXmlNFSe(TqbkCustomNFSe*, const std::string&,
                                                                   const std::string&) {
  throw EqbkNFSeOperacaoIndisponivelException(kRegistroNFSeIndisponivel);
}

std::string TqbkGerarRegisterXmlNFSeSaturno::SubstituirQuebrasDeLinha(TqbkCustomNFSe* aComponente,
                                                                       const std::string& aXml) {
  // Works on a copy, before the base class treats the line breaks.
  // "<![CDATA[<numero>1</numero>]]>" becomes "<nota><numero>1</numero></nota>", which gives the
  // "nota" elements that ComandoNodeRps selects. The opening marker is searched in any case.
  std::string xml = aXml;
  if (fb::ifind(xml, "<![CDATA[") != std::string::npos)
    xml = fb::replaceAll(SubstituirSemCaixa(xml, "<![CDATA[", "<nota>"), "]]>", "</nota>");
  return TqbkGerarRegisterXmlNFSeAbrasf::SubstituirQuebrasDeLinha(aComponente, xml);
}

std::string TqbkGerarRegisterXmlNFSeSaturno::SubstituirQuebrasDeLinhaNoTexto(const std::string& aTexto,
                                                                              const std::string& aMarcador) {
  return SubstituirQuebrasDeLinhaTexto(aTexto, aMarcador, false);
}

std::string TqbkGerarRegisterXmlNFSeSaturno::ComandoNodeRps() { return "//*[local-name()=\"nota\"]"; }

// ---- GerarXMLPorTX2_ViaProxy ---------------------------------------------------------------------

std::string TqbkGerarXMLPorTX2_ProxyNFSeSaturno::RetornaXPathRps() { return "//*[local-name()=\"nota\"]"; }

std::string TqbkGerarXMLPorTX2_ProxyNFSeSaturno::RealizarDelimitacaoLoteRps(const std::string& aXml) {
  std::string extras, delimitador;
  Parametros().GetValueChecked("Extras", false, extras, std::string());
  LerParametroExtra(extras, "Delimitador", false, delimitador);
  // Without a delimiter the text is returned unparsed. With one it must be well formed, since
  // parsing may throw, and a text without "nota" also comes back unchanged.
  if (delimitador.empty()) return aXml;
  const fb::xml::Document doc = fb::xml::Document::parse(aXml);
  const fb::xml::Node nota = fb::xml::XPath(doc).selectFirst(RetornaXPathRps());
  if (!nota) return aXml;
  const std::string nome = nota.name();  // with its prefix, when it has one
  std::string r = aXml;
  // The closing tag first (its position does not move the opening ones before it).
  const std::string fecho = "</" + nome + ">";
  if (const auto p = r.find(fecho); p != std::string::npos) r.insert(p + fecho.size(), delimitador);
  // The positions are taken after the closing insertion, so they fit the changed text. Inserting
  // from the last to the first keeps the earlier ones valid. With "|", "<nota>A</nota>" becomes
  // "|<nota>A</nota>|".
  const auto posicoes = aberturas(r, "<" + nome);
  for (auto it = posicoes.rbegin(); it != posicoes.rend(); ++it) r.insert(*it, delimitador);
  return r;
}

// ---- proxies -------------------------------------------------------------------------------------

std::string TqbkEnviarSincrono_ProxyNFSeSaturno::ValidarXmlLote(TqbkCustomNFSe* aComponente, const std::string& aXml) {
  // The text is returned as given, so a refusal by the schema check can reach the caller only as
  // an exception.
  TqbkCollectionUtils::ValidarXmlEnvio(aComponente, aXml);
  return aXml;
}

std::string TqbkEnviarSincrono_ProxyNFSeSaturno::RetornaNomeArquivoTemplate() { return "RecepcionarRpsSincrono.xml"; }

std::string TqbkEnviarSincrono_ProxyNFSeSaturno::PrepararXmlEnvio(TqbkCustomNFSe* aComponente, const std::string& aXml) {
  // Validation must precede escaping: once "<" is "&lt;" the text has no elements for the schema
  // to check.
  std::string xml = ValidarXmlLote(aComponente, aXml);
  if (aComponente->GetConfiguracoesWebService().EscaparXml) xml = TqbkCustomNFSe::EscaparXml(xml);
  return xml;
}

void TqbkConsultarNota_ProxyNFSeSaturno::InternalExecute(TqbkCustomNFSe* aComponente) {
  TqbkCollectionItem::InternalExecute(aComponente);
  std::string numero;
  Parametros().GetValueChecked("NumeroNota", true, numero, std::string());
  const std::string extras = Parametros().GetValue("Extras");
  const std::string ano = extra(extras, "Ano", false), mes = extra(extras, "Mes", false);
  const std::string senha = extra(extras, "Senha", true);
  // All four values are set, the empty ones too, so none set earlier remains. An empty "Ano" or
  // "Mes" becomes the current one when the query builds its request. The answer is whatever the
  // query settled on: the note, the error reply or the "-1" reply.
  TqbkCollectionItem* consulta = aComponente->ObterComando("ConsultarNFSe");
  consulta->Parametros().SetValue("NumeroNFSe", numero);
  consulta->Parametros().SetValue("Ano", ano);
  consulta->Parametros().SetValue("Mes", mes);
  consulta->Parametros().SetValue("Senha", senha);
  consulta->InternalExecute(aComponente);
  SetResponse(consulta->GetResponse());
}

void TqbkAssinar_ProxyNFSeSaturno::InternalExecute(TqbkCustomNFSe* aComponente) {
  TqbkCollectionItem::InternalExecute(aComponente);
  std::string xml;
  // "XML" is optional here, so a missing one gives an empty response and no error.
  Parametros().GetValueChecked("XML", false, xml, std::string());
  SetResponse(xml);
}

void TqbkEnviar_ProxyNFSeSaturno::InternalExecute(TqbkCustomNFSe*) {
  // This refusal has its own exception type, so a caller can tell a missing asynchronous send from
  // the unsupported operations below.
  throw EqbkNFSeEnvioAssincronoInexistente(kEnvioAssincronoInexistente);
}

void TqbkConsultarLote_ProxyNFSeSaturno::InternalExecute(TqbkCustomNFSe*) {
  throw EqbkNFSeOperacaoIndisponivelException(kOperacaoNaoSuportada);
}

void TqbkCancelarNota_ProxyNFSeSaturno::InternalExecute(TqbkCustomNFSe*) {
  throw EqbkNFSeOperacaoIndisponivelException(kOperacaoNaoSuportada);
}

void TqbkConsultarNFSePorRPS_ProxyNFSeSaturno::InternalExecute(TqbkCustomNFSe*) {
  throw EqbkNFSeOperacaoIndisponivelException(kOperacaoNaoSuportada);
}

}  // namespace fb::nfse::saturno
