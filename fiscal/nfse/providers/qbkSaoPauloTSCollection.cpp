/*
 * Generates, signs, sends, queries and cancels the service taker's notes (NFTS) of the São Paulo
 * layout, and turns them into the register used for printing. A generated lot gets the city's
 * namespace on its root, then a text signature inside the NFTS that have an Assinatura element,
 * and is signed before "EnvioLoteRPS" sends it. An accepted lot leaves pointer files, keyed by
 * registration, number, series and type, through which the register later finds the sent NFTS.
 * Queries and the cancellation fill a template, sign it and wrap it in a SOAP envelope. Commands
 * reach one another through the component by registered name: parameters are set on the item
 * first, then the command is executed.
 */
#include "fiscal/nfse/providers/qbkSaoPauloTSCollection.h"

#include <cctype>
#include <exception>
#include <filesystem>
#include <utility>

#include "common/Format.h"
#include "common/Text.h"
#include "common/xml/XmlDocument.h"
#include "fiscal/engine/KarstUtils.h"
#include "fiscal/engine/qbkNFSeUtils.h"
#include "fiscal/engine/qbkNFSeXmlUtils.h"
#include "fiscal/nfse/NFSeEngine.h"

namespace fb::nfse::saopaulots {

// Calls TqbkCollectionItem directly, so the two intermediary parameters of the RPS version are not
// registered: the text of an NFTS ends at the taker's document.
void TqbkGerarAssinaturaAdicionalSaoPauloTS::RegisterParams() {
  TqbkCollectionItem::RegisterParams();
  for (const char* nome : {"InscricaoPrestador", "SerieRPS", "NumeroRPS", "DataEmissao", "TributacaoRPS", "StatusRPS",
                           "ISSRetido", "ValorServicos", "ValorDeducoes", "CodigoServico", "CPFCNPJTomador"})
    Parametros().RegistrarParametro(nome, "");
}

// The series keeps its case here. The trim touches the two ends of the text and not the blanks
// that fill the series, which lie between the registration and the number: a series "A1" still
// takes characters 9 to 13 as "A1" and three blanks.
std::string TqbkGerarAssinaturaAdicionalSaoPauloTS::MontarTextoAssinatura() { return fb::trim(MontarTextoRps(false)); }

// Registers its own pair of names and goes past the parent class: the cancellation text is made
// from the taker's registration and the NFTS number, not from "InscricaoPrestador" and
// "NumeroNFe".
void TqbkGerarAssinaturaAdicionalCancelamentoSaoPauloTS::RegisterParams() {
  TqbkCollectionItem::RegisterParams();
  Parametros().RegistrarParametro("InscricaoTomador", "");
  Parametros().RegistrarParametro("NumeroNFTS", "");
}

// Both values are required and zero-filled to fixed widths, 8 and 12, which gives 20 characters.
// Registration "1234567" and number "45" make "01234567" followed by "000000000045". The order and
// the widths are part of what is signed.
std::string TqbkGerarAssinaturaAdicionalCancelamentoSaoPauloTS::MontarTextoAssinatura() {
  return fb::trim(fb::engine::PreencherTexto(Obrigatorio("InscricaoTomador"), 8, '0', true) +
                  fb::engine::PreencherTexto(Obrigatorio("NumeroNFTS"), 12, '0', true));
}

namespace {

// Matches by local name, so it finds the NFTS whatever prefix or namespace the document uses. The
// same path serves the sent lot, the generated XML and the notes of a reply.
const char* const kXPathNfts = "//*[local-name()=\"NFTS\"]";
// Finds a lot number only below the parent of a Sucesso whose text is exactly "true"; a number
// returned beside "false" does not count as acceptance.
const char* const kXPathLoteAceitoTS =
    "//*[local-name()=\"Sucesso\" and text()=\"true\"]/..//*[local-name()=\"NumeroLote\"]";

// Turns the checked read, which answers through an output argument, into a returned value, so a
// parameter can be read inside a list of template values.
std::string parametroTS(TqbkCollectionItem& aItem, const char* aNome, bool aObrigatorio) {
  std::string v;
  aItem.Parametros().GetValueChecked(aNome, aObrigatorio, v, std::string());
  return v;
}

// The template aNome with its kMarcaNamespaceNFTS as the city's namespace, escaped for XML and for
// PreencherTemplate.
std::string modeloTS(TqbkCustomNFSe* aComponente, const std::string& aNome) {
  // A template without the mark returns before the city's namespace is asked for, so such
  // templates work in a city that has none configured.
  const std::string modelo = aComponente->LoadTemplate(aNome);
  if (modelo.find(kMarcaNamespaceNFTS) == std::string::npos) return modelo;
  // The order of the two replacements is from the inside out: the value is first made valid XML
  // text, then its "%" are doubled because the result is still to be filled as a template. A
  // namespace holding "a%b" enters as "a%%b" and comes out of the filling as "a%b".
  return fb::replaceAll(modelo, kMarcaNamespaceNFTS,
                        fb::replaceAll(fb::xml::escapeText(NamespaceNFTS(aComponente)), "%", "%%"));
}

// With aSemQuebras the line breaks are removed after the filling, so those inside the values go as
// well. Do not use it to place text that is already signed and may hold line breaks.
std::string preencherTS(TqbkCustomNFSe* aComponente, const std::string& aNome, const std::vector<std::string>& aValores,
                        bool aSemQuebras) {
  const std::string texto = TqbkCustomNFSe::PreencherTemplateArgs(modeloTS(aComponente, aNome), aNome, aValores);
  return aSemQuebras ? TqbkCustomNFSe::RemoverQuebrasDeLinha(texto) : texto;
}

// The trimmed text of the first descendant element of aNo named aNome, in document order; empty
// when there is none.
std::string textoDescendenteTS(const fb::xml::Node& aNo, const std::string& aNome) {
  // Goes depth first: a child is tested, then everything below it, before its next sibling. With
  // repeated names, the element that opens earliest in the text is therefore the one reached
  // first.
  for (const fb::xml::Node& f : aNo.childElements()) {
    if (f.localName() == aNome) return fb::trim(f.text());
    if (std::string t = textoDescendenteTS(f, aNome); !t.empty()) return t;
  }
  return {};
}

// The type of an NFTS: its TipoNFTS, else its TipoDocumento.
std::string tipoNfts(const fb::xml::Node& aNo) {
  // A blank TipoNFTS counts as absent. ObterChaveRps applies the same preference when it reads a
  // note; the two must stay alike, or the key of a printed note would differ from the one its
  // pointer file was written under.
  const std::string tipo = textoDescendenteTS(aNo, "TipoNFTS");
  return tipo.empty() ? textoDescendenteTS(aNo, "TipoDocumento") : tipo;
}

// aXml with its root element declaring aNamespace as the default one (the lot generated from the
// schema copy, which is in no namespace, declares none). The text is left byte for byte otherwise.
std::string declararNamespaceRaiz(const std::string& aXml, const std::string& aNamespace) {
  // Skips the XML declaration, comments and other markup that opens with "?" or "!" until the "<"
  // of the root. It works on the text and does not look for an existing declaration, so the root
  // must not have a default namespace yet: a second xmlns on one element is not well-formed XML.
  std::size_t i = 0;
  while ((i = aXml.find('<', i)) != std::string::npos && i + 1 < aXml.size() && (aXml[i + 1] == '?' || aXml[i + 1] == '!')) {
    // A comment may hold ">" in its text, so its end is searched as "-->", while the other kinds
    // end at the next ">".
    const bool comentario = aXml.compare(i, 4, "<!--") == 0;
    i = comentario ? aXml.find("-->", i) : aXml.find('>', i);
    if (i == std::string::npos) break;
  }
  // Reached when there is no "<" left, when a prolog item is not closed, or when the "<" is the
  // last character.
  if (i == std::string::npos || i + 1 >= aXml.size())
    throw EqbkNFSeException("O XML gerado não tem elemento raiz");
  // The name ends at white space, ">" or "/", which covers a root with attributes, without them,
  // and self-closed. The cast is needed because std::isspace is undefined for negative values,
  // which UTF-8 bytes can be where char is signed.
  std::size_t fimNome = i + 1;
  while (fimNome < aXml.size() && !std::isspace(static_cast<unsigned char>(aXml[fimNome])) && aXml[fimNome] != '>' &&
         aXml[fimNome] != '/')
    ++fimNome;
  // The declaration goes right after the root's name, before its other attributes: a root "Lote
  // Id=..." becomes "Lote xmlns=... Id=...".
  return aXml.substr(0, fimNome) + " xmlns=\"" + fb::xml::escapeText(aNamespace) + "\"" + aXml.substr(fimNome);
}

}  // namespace

// Raises instead of answering an empty text, so callers need no test of their own, and a call
// whose result is dropped, as in the sending of a lot, works as a check of the city's
// configuration.
std::string NamespaceNFTS(const TqbkCustomNFSe* aComponente) {
  const std::string ns = fb::trim(LerChaveCidade(aComponente, kChaveNamespaceNFTS));
  if (ns.empty()) throw EqbkNFSeCheckParams(kMensagemNamespaceNFTS);
  return ns;
}

// ---- the collection ------------------------------------------------------------------------------

TqbkLinhasColecao LinhasSaoPauloTS() {
  // The names on the left are the contract: other commands find these items by that text
  // ("AssinarXML", "ConsultaNFe", "GerarAssinaturaAdicional" and others), so several keep the
  // names of the RPS layout although they handle NFTS. Renaming a row breaks those lookups at run
  // time, not at compile time. "GerarXMLPorTX2" and its proxy name share one class.
  return {
      {"GerarXMLPorTX2", Comando<TqbkGerarXMLPorTX2SaoPauloTS>()},
      {"GerarAssinaturaAdicional", Comando<TqbkGerarAssinaturaAdicionalSaoPauloTS>()},
      {"GerarAssinaturaAdicionalCancelamento", Comando<TqbkGerarAssinaturaAdicionalCancelamentoSaoPauloTS>()},
      {"CorrigirXml", Comando<TqbkCorrigeXmlAbrasf>()},
      {"AssinarXML", Comando<TqbkAssinarXMLSaoPauloTS>()},
      {"EnvioLoteRPS", Comando<TqbkEnvioLoteNFTSSaoPauloTS>()},
      {"ConsultaNFe", Comando<TqbkConsultaNFTSSaoPauloTS>()},
      {"ConsultaLote", Comando<TqbkConsultaLoteSaoPauloTS>()},
      {"CancelamentoNFe", Comando<TqbkCancelamentoNFeSaoPauloTS>()},
      {"GerarRegisterXml", Comando<TqbkGerarRegisterXmlNFSeSaoPauloTS>()},
      {"RetornaChave", Comando<TqbkRetornaChaveAbrasf>()},
      {"RetornaCampoComum", Comando<TqbkRetornaCampoComumSaoPauloTS>(), true},
      {"RetornaStringQuebraDeLinha", Comando<TqbkRetornaStringQuebraDeLinhaSaoPauloTS>(), true},
      {"ExtractEscapedContent", Comando<TqbkExtractEscapedContentAbrasf>()},
      {"CorrigirCaracteresXml", Comando<TqbkCorrigeCaracteresXmlAbrasf>()},
      {"ObterLinkImpressaoNfse", Comando<TqbkObterLinkImpressaoSaoPauloTS>(), true},
      {"ConsultarNotasTomadas", Comando<TqbkConsultarNotasTomadasAbrasf>()},
      {"AtualizarArquivosNFSe", Comando<TqbkAtualizarAquivosNFSe>()},
      {"GerarXMLPorTX2_ViaProxy", Comando<TqbkGerarXMLPorTX2SaoPauloTS>()},
      {"AssinarXML_ViaProxy", Comando<TqbkAssinar_ProxyNFSeSaoPauloTS>()},
      {"Enviar_ViaProxy", Comando<TqbkEnviar_ProxyNFSeSaoPauloTS>()},
      {"EnviarSincrono_ViaProxy", Comando<TqbkEnviarSincrono_ProxyNFSeSaoPauloTS>()},
      {"ConsultarLote_ViaProxy", Comando<TqbkConsultarLote_ProxyNFSeSaoPauloTS>()},
      {"ConsultarNota_ViaProxy", Comando<TqbkConsultarNota_ProxyNFSeSaoPauloTS>()},
      {"ConsultarNFSePorRPS_ViaProxy", Comando<TqbkConsultarNFSePorRPS_ProxyNFSeSaoPauloTS>()},
      {"CancelarNota_ViaProxy", Comando<TqbkCancelarNota_ProxyNFSeSaoPauloTS>()},
      {"ConsultarNotasTomadas_ViaProxy", Comando<TqbkConsultarNotasTomadas_ProxyNFSeAbrasf>()},
  };
}

void TqbkSaoPauloTSCollection::RegisterItems() {
  TqbkNFSeCollection::RegisterItems();
  AdicionarLinhas(LinhasSaoPauloTS());
}

// ---- TqbkBaseSaoPauloTSItem ------------------------------------------------------------------------

std::string TqbkBaseSaoPauloTSItem::AssinarRequisicao(TqbkCustomNFSe* aComponente, const std::string& aXml,
                                                      const std::string& aId, int aTipoNo) {
  // Mode 3 has to be given here: the default of the shared function is 1, the mode of the RPS
  // notes' pedidos.
  return saopaulo::AssinarPedidoSaoPaulo(aComponente, aXml, aId, aTipoNo, 3);
}

// Completes the SOAP action before sending. An action that is a path, such as
// "/nfts/ws/ConsultaNFTS", gets the city's host in front; one that does not start with "/" goes as
// it is and needs no host configured.
std::string TqbkBaseSaoPauloTSItem::EnviarRequisicao(TqbkCustomNFSe* aComponente, const std::string& aRequisicao) {
  std::string acao = RetornaSoapActionName();
  if (fb::startsWith(acao, "/")) {
    // The final slashes of the host are dropped because the action brings its own: "HOST//" and
    // "/nfts/ws/ConsultaNFTS" join as "HOST/nfts/ws/ConsultaNFTS".
    std::string host = fb::trim(LerChaveCidade(aComponente, kChaveHostServicoNFTS));
    while (fb::endsWith(host, "/")) host.pop_back();
    // Tested after the slashes are gone, so a host made of nothing but "/" is refused like a blank
    // one.
    if (host.empty()) throw EqbkNFSeCheckParams(kMensagemHostServicoNFTS);
    acao = host + acao;
  }
  return aComponente->EnviarSoap(aComponente, RetornaTipoServico(), aRequisicao, RetornaNomeServico(), acao,
                                 RetornaOpcoesEnvio());
}

// The parameter's value is passed through LerParametroExtra instead of being used directly, since
// the proxy commands for query and cancellation copy their whole "Extras" into it and the code has
// to be picked out by name.
std::string TqbkBaseSaoPauloTSItem::LerCodigoVerificacao() {
  std::string codigo;
  LerParametroExtra(Parametros().GetValue("CodigoVerificacao"), "CodigoVerificacao", true, codigo);
  return codigo;
}

// The steps depend on this order: the inner template is filled and, if asked, stripped of line
// breaks, then signed, and the signed text goes into the command's outer template and the
// envelope. Changing the content of the inner request after it is signed would invalidate its
// signature.
std::string TqbkBaseSaoPauloTSItem::MontarRequisicaoAssinada(TqbkCustomNFSe* aComponente, const std::string& aModelo,
                                                             const std::vector<std::string>& aValores, int aTipoNo,
                                                             bool aSemQuebras) {
  const std::string assinada = AssinarRequisicao(aComponente, preencherTS(aComponente, aModelo, aValores, aSemQuebras),
                                                 "", aTipoNo);
  // The outer template is filled with its line breaks kept, because stripping at this point would
  // also reach into the signed request, and the cancellation's is signed without having been
  // stripped.
  return EnveloparSoap(aComponente, preencherTS(aComponente, RetornaTemplateMensagem(), {assinada}, false));
}

// ---- EnvioLoteRPS ------------------------------------------------------------------------------------

TqbkEnvioLoteNFTSSaoPauloTS::TqbkEnvioLoteNFTSSaoPauloTS()
    : TqbkBaseSaoPauloTSItem(TqbkDadosSoap{"envioLoteRPS", "enviar_lote_rps_", "envioLoteRPS",
                                           "EnvioLoteRPSRequest.xml", 8}) {}

// This name, the log prefix and the message template are chosen by the same flag, which
// MontarXMLEnvio and ExecutarEnvio set from the component's Ambiente. Read before either has run,
// they answer for whatever the flag held.
std::string TqbkEnvioLoteNFTSSaoPauloTS::RetornaNomeServico() { return homologacao_ ? "testeenvio" : "envioLoteRPS"; }

std::string TqbkEnvioLoteNFTSSaoPauloTS::RetornaPrefixoArquivoLog() {
  return homologacao_ ? "teste_envio_lote_rps_" : "enviar_lote_rps_";
}

std::string TqbkEnvioLoteNFTSSaoPauloTS::RetornaTemplateMensagem() {
  return homologacao_ ? "TesteEnvioLoteRPSRequest.xml" : "EnvioLoteRPSRequest.xml";
}

std::string TqbkEnvioLoteNFTSSaoPauloTS::MontarXMLEnvio(TqbkCustomNFSe* aComponente) {
  // Must come before RetornaTemplateMensagem below, which picks the test or the real template by
  // this flag.
  homologacao_ = aComponente->GetAmbiente() == akHomologacao;
  // A city that names no namespace of the NFTS messages has none its lot could be in.
  NamespaceNFTS(aComponente);
  std::string xml = parametroTS(*this, "XML", true);
  // Escaping turns the lot into plain text inside the message instead of child elements; it is
  // done on the signed text, before the template is filled.
  if (aComponente->GetConfiguracoesWebService().EscaparXml) xml = TqbkCustomNFSe::EscaparXml(xml);
  const std::string nome = RetornaTemplateMensagem();
  // Line breaks are taken from the template before the lot is put in, not after, so the signed lot
  // itself enters unchanged.
  return EnveloparSoap(aComponente, TqbkCustomNFSe::PreencherTemplate(
                                        TqbkCustomNFSe::RemoverQuebrasDeLinha(aComponente->LoadTemplate(nome)), nome, xml));
}

void TqbkEnvioLoteNFTSSaoPauloTS::ExecutarEnvio(TqbkCustomNFSe* aComponente, const std::string& aRequisicao) {
  // Taken again so that the service name and the log prefix follow the environment at the moment
  // of sending, even if it was changed after the request was built.
  homologacao_ = aComponente->GetAmbiente() == akHomologacao;
  TqbkBaseSaoPauloTSItem::ExecutarEnvio(aComponente, aRequisicao);
  // An accepted lot is not sent again for a failure to point to it: recorded, not raised.
  try {
    std::string lote;
    // A refused lot, or a reply without a lot number, ends here and leaves no pointer files.
    if (!LerValorXPath(ExtrairCData(GetResponse()), kXPathLoteAceitoTS, lote) || fb::trim(lote).empty()) return;
    std::vector<std::string> chaves;
    // The keys come from the request, and the full list is built before anything is written: if
    // one NFTS lacks a value, the exception leaves this step with no pointer file made for the
    // lot.
    ObterChavesRps(aRequisicao, chaves);
    GerarArquivosPonteiro(GetArquivoLogEnvio(), chaves);
  } catch (const std::exception& e) {
    // Creating the object is what records the failure; it is not thrown and looks unused, but
    // removing it would lose the record. ObterChaveRps uses the same device.
    EqbkNFSeXmlInvalidoServico registro(e.what());
  }
}

std::string TqbkEnvioLoteNFTSSaoPauloTS::ObterIdentificadorEnvio(const std::string& aXml) {
  return TextoXPathEnvio(aXml, "//*[local-name()=\"NumeroDocumento\"]");
}

// Builds the keys in document order, one per NFTS. A request without NFTS gives an empty list and
// no error.
void TqbkEnvioLoteNFTSSaoPauloTS::ObterChavesRps(const std::string& aXml, std::vector<std::string>& aChaves) {
  aChaves.clear();
  fb::engine::TqbkXPath doc;
  doc.LoadXML(ConteudoMensagem(aXml, kXPathNfts));
  if (!doc.SelectNodes(kXPathNfts)) return;
  for (const fb::xml::Node& nfts : doc.GetNodeList()) {
    std::vector<std::string> partes;
    for (const char* campo : {"InscricaoMunicipal", "NumeroDocumento", "SerieNFTS", "TipoDocumento"}) {
      // The type is listed as "TipoDocumento", the name an error message shows, but it is read
      // through tipoNfts, so a filled TipoNFTS is used first.
      const std::string valor = std::string(campo) == "TipoDocumento" ? tipoNfts(nfts) : textoDescendenteTS(nfts, campo);
      if (valor.empty())
        throw CreateFmt<EqbkNFSeException>(
            "Erro ao gerar arquivos-ponteiros: não foi possível encontrar valor chave \"%s\"", campo);
      partes.push_back(valor);
    }
    // Must have the same parts, order and padding as the key in LerArquivoPonteiro, or the file
    // written here is not found later. Registration "1234567", number "45", series "A" and type
    // "1" give the parts "01234567", "45", "A" and "1"; the registration alone is padded.
    aChaves.push_back(fb::engine::ChavePonteiro({{partes[0], 8, '0'}, {partes[1]}, {partes[2]}, {partes[3]}}));
  }
}

// ---- ConsultaNFe, ConsultaLote and CancelamentoNFe ----------------------------------------------------------

TqbkConsultaNFTSSaoPauloTS::TqbkConsultaNFTSSaoPauloTS()
    : TqbkBaseSaoPauloTSItem(TqbkDadosSoap{"consultaNFe", "consultar_nfts_",
                                           "/nfts/ws/ConsultaNFTS",
                                           "ConsultaNFTSRequest.xml", 8,
                                           std::vector<std::string>{"NumeroNFTS", "CodigoVerificacao"},
                                           "//*[local-name()=\"NumeroNFTS\"]"}) {}

std::string TqbkConsultaNFTSSaoPauloTS::MontarXMLEnvio(TqbkCustomNFSe* aComponente) {
  // The refusal in homologation comes first, so it is raised whatever the parameters hold and
  // before anything is signed.
  saopaulo::RecusarHomologacaoSaoPaulo(aComponente);
  const std::string codigo = LerCodigoVerificacao();
  // The values are matched to the template by position: document, registration, note number,
  // verification code. A change of order here needs the same change in "PedidoConsultaNFTS.xml".
  return MontarRequisicaoAssinada(aComponente, "PedidoConsultaNFTS.xml",
                                  {aComponente->GetCNPJ(), aComponente->GetInscricaoMunicipal(),
                                   parametroTS(*this, "NumeroNFTS", false), codigo},
                                  31, true);
}

TqbkConsultaLoteSaoPauloTS::TqbkConsultaLoteSaoPauloTS()
    : TqbkBaseSaoPauloTSItem(TqbkDadosSoap{"consultaLote", "consultar_lote_rps_",
                                           "/nfts/ws/ConsultaLoteNFTS",
                                           "ConsultaLoteRequest.xml", 8, std::vector<std::string>{"NumeroLote"},
                                           "//*[local-name()=\"NumeroLote\"]"}) {}

std::string TqbkConsultaLoteSaoPauloTS::MontarXMLEnvio(TqbkCustomNFSe* aComponente) {
  saopaulo::RecusarHomologacaoSaoPaulo(aComponente);
  const std::string requisicao = MontarRequisicaoAssinada(
      aComponente, "PedidoConsultaLote.xml", {aComponente->GetCNPJ(), parametroTS(*this, "NumeroLote", false)}, 30, true);
  // Removes the breaks that the outer template and the envelope brought. The query itself was
  // stripped before it was signed (the last argument above), so its own content has none left to
  // lose.
  return TqbkCustomNFSe::RemoverQuebrasDeLinha(requisicao);
}

TqbkCancelamentoNFeSaoPauloTS::TqbkCancelamentoNFeSaoPauloTS()
    : TqbkBaseSaoPauloTSItem(TqbkDadosSoap{"cancelamentoNFe", "cancelar_nfse_",
                                           "/nfts/ws/CancelaNFTS",
                                           "CancelamentoNFTSRequest.xml", 8,
                                           std::vector<std::string>{"NumeroNFTS", "CodigoVerificacao"},
                                           "//*[local-name()=\"NumeroNFTS\"]"}) {}

// Two signatures are made, one inside the other: first that of the 20-character text, whose result
// becomes part of the detail, then that of the whole request. The inner one must be complete
// before the request is signed over it.
std::string TqbkCancelamentoNFeSaoPauloTS::MontarXMLEnvio(TqbkCustomNFSe* aComponente) {
  saopaulo::RecusarHomologacaoSaoPaulo(aComponente);
  const std::string codigo = LerCodigoVerificacao();
  const std::string numero = parametroTS(*this, "NumeroNFTS", false);
  const std::string cnpj = aComponente->GetCNPJ();
  std::string modelo;
  // The length of the component's document selects the fragment: 11 characters give "CPF.xml", 14
  // give "CNPJ.xml". Another length, such as the 18 of a CNPJ with its punctuation, raises before
  // any signature is made.
  if (cnpj.size() == 11)
    modelo = "CPF.xml";
  else if (cnpj.size() == 14)
    modelo = "CNPJ.xml";
  else
    throw EqbkNFSeCollectionException("Valor inválido para o parâmetro CPFCNPJTomador");
  const std::string documento = preencherTS(aComponente, modelo, {cnpj}, false);
  TqbkCollectionItem* assinatura = aComponente->ObterComando("GerarAssinaturaAdicionalCancelamento");
  // The registration and number signed here are the same values placed in the request below; the
  // two places have to agree for the signature to belong to this note.
  assinatura->Parametros().SetValue("InscricaoTomador", aComponente->GetInscricaoMunicipal());
  assinatura->Parametros().SetValue("NumeroNFTS", numero);
  const std::string texto = aComponente->ExecutarComando("GerarAssinaturaAdicionalCancelamento");
  const std::string parteAssinatura = preencherTS(aComponente, "AssinaturaCancelamento.xml", {texto}, false);
  // The values go by position, with the document and the signature already as XML fragments. The
  // request is signed with the template's line breaks kept, so they must not be removed
  // afterwards.
  return MontarRequisicaoAssinada(aComponente, "PedidoCancelamentoNFTS.xml",
                                  {documento, aComponente->GetInscricaoMunicipal(), numero, codigo, parteAssinatura}, 32,
                                  false);
}

// ---- AssinarXML ------------------------------------------------------------------------------------

std::string TqbkAssinarXMLSaoPauloTS::GerarAssinaturasRps(TqbkCustomNFSe* aComponente, const std::string& aXml) {
  // The signature's parameters and the NFTS elements they are read from.
  static const std::pair<const char*, const char*> kCampos[] = {
      {"InscricaoPrestador", "InscricaoMunicipal"}, {"SerieRPS", "SerieNFTS"},       {"NumeroRPS", "NumeroDocumento"},
      {"DataEmissao", "DataPrestacao"},             {"TributacaoRPS", "TributacaoNFTS"}, {"StatusRPS", "StatusNFTS"},
      {"ISSRetido", "ISSRetidoTomador"},            {"ValorServicos", "ValorServicos"},  {"ValorDeducoes", "ValorDeducoes"},
      {"CodigoServico", "CodigoServico"}};
  fb::engine::TqbkXPath doc;
  doc.LoadXML(aXml);
  auto valor = [&](const std::string& aXPath) { return doc.SelectNode(aXPath) ? doc.GetNode().text() : std::string(); };
  // The taker is the sender of the lot, so its document is read once from Remetente and used for
  // the whole lot. The CNPJ is tried first, and the CPF when that is absent or empty.
  const std::string remetente = "//*[local-name()=\"Remetente\"]//*[local-name()=\"CPFCNPJ\"]//*[local-name()=\"";
  std::string tomador = valor(remetente + "CNPJ\"]");
  if (tomador.empty()) tomador = valor(remetente + "CPF\"]");
  // One pass over the NFTS, each read below itself: the cost of a note does not grow with the lot.
  if (doc.SelectNodes(kXPathNfts)) {
    const fb::xml::NodeList lista = doc.GetNodeList();
    for (const fb::xml::Node& nfts : lista) {
      fb::xml::Node assinatura = saopaulo::PrimeiroDescendenteSaoPaulo(nfts, "Assinatura");
      // An NFTS without an Assinatura element is left as it is, since none is created here.
      // PrepararDatasetParaGeracaoDeXml fills blank ones beforehand so that the generated XML
      // carries the element.
      if (!assinatura) continue;
      TqbkCollectionItem* comando = aComponente->ObterComando("GerarAssinaturaAdicional");
      for (const auto& [parametro, elemento] : kCampos) {
        const fb::xml::Node no = saopaulo::PrimeiroDescendenteSaoPaulo(nfts, elemento);
        // An absent element sets an empty value instead of being skipped, so that nothing set for
        // the previous NFTS can enter the signature of this one.
        comando->Parametros().SetValue(parametro, no ? no.text() : std::string());
      }
      comando->Parametros().SetValue("CPFCNPJTomador", tomador);
      // Replaces the element's text in the loaded document, placeholder zeros included. This has
      // to happen before the lot is signed, because the lot's signature covers these texts too.
      assinatura.setText(aComponente->ExecutarComando("GerarAssinaturaAdicional"));
    }
  }
  return TratarCaracteres(doc.GetXML(), aComponente->GetRemoverAcentos());
}

// ---- TX2 ------------------------------------------------------------------------------------------

void TqbkGerarXMLPorTX2SaoPauloTS::InternalExecute(TqbkCustomNFSe* aComponente) {
  // Read before the generation, so a city without the namespace fails at once and not after the
  // work is done.
  const std::string ns = NamespaceNFTS(aComponente);
  TqbkGerarXMLPorTX2_ProxyNFSeAbrasf::InternalExecute(aComponente);
  // The declaration is added to the finished text, which is not parsed and written again. Being
  // the default namespace, it also applies to the unprefixed elements below the root.
  SetResponse(declararNamespaceRaiz(GetResponse(), ns));
}

std::string TqbkGerarXMLPorTX2SaoPauloTS::RetornaXPathRps() { return kXPathNfts; }

void TqbkGerarXMLPorTX2SaoPauloTS::PrepararDatasetParaGeracaoDeXml(TqbkNFSeDataSet& aDataSet) {
  TqbkGerarXMLPorTX2_ProxyNFSeAbrasf::PrepararDatasetParaGeracaoDeXml(aDataSet);
  for (const auto& ds : aDataSet.Motor().GetDataSets()) {
    if (!fb::iequals(ds->Name(), "NFTS")) continue;
    // A dataset may be named "NFTS" and have no such field; the null result is tested and the
    // dataset passed over.
    fb::engine::TField* assinatura = ds->FindField("Assinatura");
    if (!assinatura) continue;
    for (ds->First(); !ds->Eof(); ds->Next()) {
      // A signature already given in the TX2 is kept. Only blank ones get the forty zeros, which
      // hold the place until GerarAssinaturasRps writes the real signature.
      if (!fb::trim(assinatura->AsString()).empty()) continue;
      ds->Edit();
      assinatura->SetAsString(std::string(40, '0'));
      ds->Post();
    }
  }
}

// ---- GerarRegisterXml -----------------------------------------------------------------------------

std::string TqbkGerarRegisterXmlNFSeSaoPauloTS::ComandoNodeRps() { return kXPathNfts; }
// The sent document and the registered note are the same kind of element here, unlike the RPS
// layout, where they are "RPS" and "NFe".
std::string TqbkGerarRegisterXmlNFSeSaoPauloTS::ComandoNodeNfse() { return kXPathNfts; }
// The "%d" is filled by the caller with an index counted from 1. XPath applies the position among
// siblings, so the notes are expected under one parent.
std::string TqbkGerarRegisterXmlNFSeSaoPauloTS::ComandoNodeNfsePorIndice() { return ComandoNodeNfse() + "[%d]"; }
std::string TqbkGerarRegisterXmlNFSeSaoPauloTS::ComandoSelecaoRpsChave() { return kXPathNfts; }

// The registration is padded on both sides before comparing, so "1234567" equals "01234567".
// Number, series and type are compared as text after trimming: "045" and "45" are different
// numbers.
bool TqbkGerarRegisterXmlNFSeSaoPauloTS::CompararChaveRps(const fb::xml::Node& aNo, const std::string& aInscricao,
                                                          const std::string& aNumero, const std::string& aSerie,
                                                          const std::string& aTipo) {
  return saopaulo::InscricaoChaveSaoPaulo(textoDescendenteTS(aNo, "InscricaoMunicipal")) ==
             saopaulo::InscricaoChaveSaoPaulo(aInscricao) &&
         textoDescendenteTS(aNo, "NumeroDocumento") == fb::trim(aNumero) &&
         textoDescendenteTS(aNo, "SerieNFTS") == fb::trim(aSerie) && tipoNfts(aNo) == fb::trim(aTipo);
}

// Looks for the field at any depth inside the note at aIndice. An absent field gives an empty
// text, not an error, which lets the caller try a second name.
std::string TqbkGerarRegisterXmlNFSeSaoPauloTS::ObterValorNota(fb::engine::TqbkXPath& aSelecao,
                                                               const std::string& aCampo, int aIndice) {
  const std::string xpath = fb::formatMessage(ComandoNodeNfse() + "[%d]//*[local-name()=\"%s\"]", aIndice, aCampo);
  return aSelecao.SelectNode(xpath) ? fb::trim(aSelecao.GetNode().text()) : std::string();
}

std::string TqbkGerarRegisterXmlNFSeSaoPauloTS::LerArquivoPonteiro(const std::string& aInscricao,
                                                                   const std::string& aNumero,
                                                                   const std::string& aSerie, const std::string& aTipo,
                                                                   TqbkCustomNFSe* aComponente) {
  // The key repeats the one of ObterChavesRps. Without a component the directory comes from the
  // static DiretorioXmlImpressaoAtual.
  const std::string arquivo = fb::engine::ArquivoPonteiro(
      aComponente ? aComponente->GetDiretorioXmlImpressao() : TqbkCustomNFSe::DiretorioXmlImpressaoAtual(),
      {{fb::trim(aInscricao), 8, '0'}, {aNumero}, {aSerie}, {aTipo}});
  std::error_code ec;
  // The overload with an error code makes a failed look at the file system count as "not a file"
  // instead of throwing. No pointer file is an ordinary case and gives an empty text.
  if (arquivo.empty() || !std::filesystem::is_regular_file(arquivo, ec)) return {};
  return fb::trim(GetKarstUtils().LerArquivo(arquivo));
}

void TqbkGerarRegisterXmlNFSeSaoPauloTS::ObterChaveRps(TqbkCustomNFSe* aComponente, fb::engine::TqbkXPath& aSelecao,
                                                       int aIndice, const std::string& aRpsLogEnvio) {
  const std::string inscricao = ObterValorNota(aSelecao, "InscricaoMunicipal", aIndice);
  const std::string numero = ObterValorNota(aSelecao, "NumeroDocumento", aIndice);
  const std::string serie = ObterValorNota(aSelecao, "SerieNFTS", aIndice);
  std::string tipo = ObterValorNota(aSelecao, "TipoNFTS", aIndice);
  // Same preference as tipoNfts, needed to arrive at the key under which the pointer file was
  // written.
  if (tipo.empty()) tipo = ObterValorNota(aSelecao, "TipoDocumento", aIndice);
  const std::string rps = ExtrairRpsDosArquivosDeLog(inscricao, numero, serie, tipo, aComponente, aRpsLogEnvio);
  if (rps.empty()) {
    // The note is printed without its NFTS part; the reason stays in the exception log.
    EqbkNFSeImpressaoException registro(
        fb::formatMessage("Não foi possível encontrar a NFTS %s da nota nº %d no arquivo de log", numero, aIndice));
    return;
  }
  // Only the root element goes in: the text lands in the middle of the register, where an XML
  // declaration would not be allowed.
  AdicionarTexto(ObterElementoRaiz(RemoverNamespaces(rps)));
}

void TqbkGerarRegisterXmlNFSeSaoPauloTS::ObterNfsePorIndice(fb::engine::TqbkXPath& aSelecao, int aIndice) {
  // Unlike a missing sent NFTS, which is recorded and skipped, a missing note stops the register,
  // as there would be nothing to print.
  if (!aSelecao.SelectNode(fb::formatMessage(ComandoNodeNfsePorIndice(), aIndice)))
    throw CreateFmt<EqbkNFSeImpressaoException>("Não foi possível encontrar a NFSe nº %d na consulta", aIndice);
  AbrirTag("Nfse");
  AdicionarTexto("<Nota>" + ElementoSemNamespaces(aSelecao.GetNode()) + "</Nota>");
  FecharTag("Nfse");
}

// Makes a register from a lot that was sent, without a reply: one record per NFTS, in the order of
// the lot.
std::string TqbkGerarRegisterXmlNFSeSaoPauloTS::GerarRegisterXmlRps(TqbkCustomNFSe*, const std::string& aXml) {
  fb::engine::TqbkXPath selecao;
  selecao.LoadXML(RemoverNamespaces(aXml));
  ContarRps(selecao);
  std::string cabecalho;
  // The header occurs once in the lot but is copied into the Nota of each record, so that a record
  // can be read alone. A lot without it gives records without a header.
  if (selecao.SelectNode("//*[local-name()=\"Cabecalho\"]")) cabecalho = selecao.GetNode().xml(true);
  // Starts the register's text afresh; the tags and notes below are appended to it, so this has to
  // come before the first AbrirTag.
  XmlRegistro = "<?xml version=\"1.0\" encoding=\"utf-8\"?>";
  AbrirTag(RetornaSecaoImpressao());
  selecao.SelectNodes(ComandoNodeRps());
  for (const fb::xml::Node& no : selecao.GetNodeList()) {
    AbrirTag(RetornaSecaoRegistro());
    AdicionarTexto("<Nota>" + cabecalho + ObterElementoRaiz(no.xml(true)) + "</Nota>");
    FecharTag(RetornaSecaoRegistro());
  }
  FecharTag(RetornaSecaoImpressao());
  return fb::engine::NormalizeXml(XmlRegistro);
}

// ---- proxy commands ---------------------------------------------------------------------------------

void TqbkAssinar_ProxyNFSeSaoPauloTS::InternalExecute(TqbkCustomNFSe* aComponente) {
  TqbkCollectionItem::InternalExecute(aComponente);
  // White space is compacted before signing, because doing it on the signed lot could alter the
  // content the signature covers.
  const std::string xml = fb::engine::CompactXml(parametroTS(*this, "XML", true));
  TqbkCollectionItem* assinar = aComponente->ObterComando("AssinarXML");
  assinar->Parametros().SetValue("XML", xml);
  assinar->Parametros().SetValue("ElementoXML", "PedidoEnvioLoteNFTS");
  SetResponse(aComponente->ExecutarComando("AssinarXML"));
}

void TqbkConsultarLote_ProxyNFSeSaoPauloTS::ClassificarRetornoLote(TqbkCustomNFSe* aComponente, const std::string& aXml,
                                                                  std::string& aTipo, std::string& aSituacao) {
  // The inherited classification runs first and its aTipo is kept; aSituacao is then decided again
  // below.
  saopaulo::TqbkConsultarLote_ProxyNFSeSaoPaulo::ClassificarRetornoLote(aComponente, aXml, aTipo, aSituacao);
  std::string codigo, sucesso;
  if (LerValorXPath(aXml, "//*[local-name()=\"Erro\"]/*[local-name()=\"Codigo\"]", codigo) && !fb::trim(codigo).empty()) {
    // An error code decides alone, without a look at Sucesso: "1105" gives "1" and another code
    // gives "3".
    aSituacao = fb::trim(codigo) == "1105" ? "1" : "3";
    return;
  }
  LerValorXPath(aXml, "//*[local-name()=\"Cabecalho\"]/*[local-name()=\"Sucesso\"]", sucesso);
  // Without an error code, Sucesso "true" gives "4"; "false" or a missing element gives "3".
  aSituacao = fb::trim(sucesso) == "true" ? "4" : "3";
}

// Translates the proxy's parameter names: "NumeroNota" becomes "NumeroNFTS", and "Extras" goes
// whole into "CodigoVerificacao", from which LerCodigoVerificacao takes the code.
void TqbkConsultarNota_ProxyNFSeSaoPauloTS::InternalExecute(TqbkCustomNFSe* aComponente) {
  TqbkCollectionItem::InternalExecute(aComponente);
  TqbkCollectionItem* consulta = aComponente->ObterComando("ConsultaNFe");
  consulta->Parametros().SetValue("NumeroNFTS", Parametros().GetValue("NumeroNota"));
  consulta->Parametros().SetValue("CodigoVerificacao", Parametros().GetValue("Extras"));
  SetResponse(aComponente->ExecutarComando("ConsultaNFe"));
}

void TqbkConsultarNFSePorRPS_ProxyNFSeSaoPauloTS::InternalExecute(TqbkCustomNFSe* aComponente) {
  TqbkCollectionItem::InternalExecute(aComponente);
  // Refused whatever the parameters: "ConsultaNFe" in this layout asks by the note's number and
  // verification code and has no part for the number and series of an RPS.
  throw EqbkNFSeOperacaoIndisponivelException("Essa operação não é suportada para esta cidade.");
}

// Fills the cancellation command and does not run it. The verification code travels inside
// "Extras", as in the query by note.
void TqbkCancelarNota_ProxyNFSeSaoPauloTS::PreencherParametrosCancelamento(TqbkCustomNFSe* aComponente) {
  TqbkCollectionItem* cancelar = aComponente->ObterComando(RetornaComandoCancelamento());
  cancelar->Parametros().SetValue("NumeroNFTS", ObterNumeroNFSe());
  cancelar->Parametros().SetValue("CodigoVerificacao", Parametros().GetValue("Extras"));
}

}  // namespace fb::nfse::saopaulots
