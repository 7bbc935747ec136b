/*
 * Carries the ABRASF 1.x commands to a DBSeller city and keeps the way back from a printed note to
 * its RPS. A query passes through one chain: template filled, treated if asked, enveloped, and
 * last AplicarNamespace, which works on the finished text. Sending a lot forms a key per RPS with
 * ChaveRpsDBSeller, and the print register forms the same key again to read the pointer, open the
 * log it names and pick the RPS out of it. The two sides meet only in that key and the print
 * directory, so a change to either has to be made for both.
 */
#include "fiscal/nfse/providers/qbkDBSellerCollection.h"

#include <filesystem>
#include <string>
#include <vector>

#include "common/Format.h"
#include "common/Text.h"
#include "common/xml/XPath.h"
#include "common/xml/XmlDocument.h"
#include "fiscal/engine/qbkNFSeUtils.h"
#include "fiscal/nfse/NFSeEngine.h"
#include "fiscal/nfse/providers/qbkIssWebCollection.h"

namespace fb::nfse::dbseller {

namespace {

namespace fs = std::filesystem;

// A value of the caller or the city as the text of an element.
std::string texto(const std::string& aValor) { return fb::xml::escapeText(aValor); }

// Line breaks leave the template before it is filled, so a break inside a value is not touched by
// this step.
std::string modelo(TqbkCustomNFSe* aComponente, const std::string& aNome) {
  return TqbkCustomNFSe::RemoverQuebrasDeLinha(aComponente->LoadTemplate(aNome));
}

// The query request of the builders: the template filled, treated (unless told otherwise),
// enveloped, its namespace declared and its operation tags prefixed; every failure as
// EqbkNFSeException with its message.
std::string montarConsulta(TqbkSOAPItem& aItem, TqbkCustomNFSe* aComponente, const std::vector<std::string>& aValores,
                           const std::vector<std::string>& aTags, bool aTratar) {
  return ComoExcecaoNFSe([&] {
    const std::string nome = aItem.RetornaNomeArquivoTemplate();
    // The values fill the template by position: the order of each caller's list has to match the
    // places in its template.
    std::string x = TqbkCustomNFSe::PreencherTemplateArgs(modelo(aComponente, nome), nome, aValores);
    if (aTratar) x = aItem.TratarXmlEntrada(aComponente, x);
    // Runs on the enveloped text, so that the marker and the operation tags are found whether they
    // come from the template or from the envelope.
    return AplicarNamespace(aComponente, aItem.EnveloparSoap(aComponente, x), aTags);
  });
}

// "Op>..." as prefix + "Op>...", "</xml></Op>" as "</xml></" + prefix + "Op>".
std::string prefixar(TqbkCustomNFSe* aComponente, const std::string& aTag) {
  const std::string prefixo = PrefixoAmbiente(aComponente);
  const std::string fim = "</xml></";
  // In homologation "RecepcionarLoteRps>" becomes "hom:RecepcionarLoteRps>". A tag that starts
  // with the closing xml wrapper cannot simply take the prefix in front, as it belongs to the
  // operation name behind the wrapper; hence the cut at the length of that start.
  return fb::startsWith(aTag, fim) ? fim + prefixo + aTag.substr(fim.size()) : prefixo + aTag;
}

// The series of the RPS element's first IdentificacaoRps (empty without one).
std::string serieDoRps(const fb::xml::Node& aNo) {
  if (!aNo) return {};
  for (const fb::xml::Node& f : aNo.childElements()) {
    // An IdentificacaoRps among the children ends the search at this level, with or without a
    // series in it.
    if (f.localName() == "IdentificacaoRps") {
      const fb::xml::Node s = f.childElement("Serie");
      return s ? s.text() : std::string();
    }
    // Depth first: a child's whole branch is searched before its next sibling, and an empty result
    // from a branch lets the search go on.
    if (const std::string s = serieDoRps(f); !s.empty()) return s;
  }
  return {};
}

}  // namespace

std::string MontarNamespaceCidade(TqbkCustomNFSe* aComponente) {
  const bool homologacao = aComponente->GetAmbiente() == akHomologacao;
  const std::string ns =
      fb::trim(LerChaveCidade(aComponente, homologacao ? "NamespaceCidadeHomologacao" : "NamespaceCidadeProducao"));
  // The value was trimmed, so one made of blanks counts as missing. The throw stops the request
  // before it is sent without a declared prefix.
  if (ns.empty()) throw EqbkNFSeLocaisIniException(homologacao ? kSemNamespaceHomologacao : kSemNamespaceProducao);
  // The city's value is an attribute value here: its quotes and markup stay characters of it.
  return fb::formatMessage(homologacao ? "xmlns:hom=\"%s\"" : "xmlns:prod=\"%s\"", EscaparXml(ns));
}

std::string PrefixoAmbiente(TqbkCustomNFSe* aComponente) {
  // Whatever is not homologation counts as production, here as in MontarNamespaceCidade. The two
  // must agree, since a prefix on a tag is valid only if the same prefix was declared.
  return aComponente->GetAmbiente() == akHomologacao ? "hom:" : "prod:";
}

std::string AplicarNamespace(TqbkCustomNFSe* aComponente, std::string aXml, const std::vector<std::string>& aTags) {
  // The declaration is formed even when the text holds no marker, so a city without a namespace is
  // refused in either case.
  aXml = fb::replaceAll(aXml, kMarcaNamespace, MontarNamespaceCidade(aComponente));
  // Plain text replacement: an entry such as "ConsultarLoteRps>" matches the opening and the
  // closing tag at once, while "ConsultarLoteRpsEnvio>" stays as it is because its name goes on.
  // Entries of one list must not overlap, or a tag would be prefixed twice.
  for (const std::string& tag : aTags) aXml = fb::replaceAll(aXml, tag, prefixar(aComponente, tag));
  return aXml;
}

std::string ChaveRpsDBSeller(const std::string& aCnpj, const std::string& aNumero, const std::string& aTipo) {
  // The lot and the print register both get their keys here. A change to the order of the parts or
  // to the CNPJ's 14 places would leave the pointers already on disk out of reach.
  return fb::engine::ChavePonteiro({{aCnpj, 14, '0'}, {aNumero}, {aTipo}});
}

TqbkLinhasColecao LinhasDBSeller() {
  // A row binds the name a command is looked up by to the type that runs it. An ABRASF name that
  // has no row here keeps its ABRASF command.
  return {
      {"AssinarXML", Comando<TqbkAssinarXML>(), true},
      {"EnviarLoteRPS", Comando<TqbkEnviarLoteRPSDBSeller>(), true},
      {"ConsultarSituacaoLoteRPS", Comando<TqbkConsultarSituacaoLoteRpsDBSeller>(), true},
      {"ConsultarLoteRPS", Comando<TqbkConsultarLoteRpsDBSeller>(), true},
      {"ConsultarNFSePorRPS", Comando<TqbkConsultarNFSePorRpsDBSeller>(), true},
      {"CancelarNFSe", Comando<TqbkCancelarNFSeDBSeller>(), true},
      {"RetornaStringQuebraDeLinha", Comando<TqbkRetornaStringQuebraDeLinhaDBSeller>(), true},
      {"GerarRegisterXml", Comando<TqbkGerarRegisterXmlNFSeDBSeller>(), true},
      {"GerarXMLPorTX2_ViaProxy", Comando<TqbkGerarXMLPorTX2_ProxyNFSeDBSeller>(), true},
      {"Enviar_ViaProxy", Comando<TqbkEnviar_ProxyNFSeDBSeller>(), true},
      {"AssinarXML_ViaProxy", Comando<TqbkAssinar_ProxyNFSe_Quoin>(), true},
      {"EnviarSincrono_ViaProxy", Comando<TqbkEnviarSincrono_ProxyNFSeDBSeller>(), true},
      {"ConsultarNota_ViaProxy", Comando<TqbkConsultarNota_ProxyNFSeDBSeller>(), true},
  };
}

void TqbkDBSellerCollection::RegisterItems() {
  // The ABRASF rows go in first, because the rows added next are meant to replace those of the
  // same name.
  TqbkAbrasfCollection::RegisterItems();
  AdicionarLinhas(LinhasDBSeller());
}

// ---- the lot ---------------------------------------------------------------------------------------

std::string TqbkEnviarLoteRPSDBSeller::MontarXMLEnvio(TqbkCustomNFSe* aComponente) {
  std::string xml;
  Parametros().GetValueChecked("XML", false, xml, std::string());
  // The lot comes ready made in the "XML" parameter, so no template is filled here. The one entry
  // covers both the opening and the closing operation tag.
  return AplicarNamespace(aComponente, EnveloparSoap(aComponente, xml), {"RecepcionarLoteRps>"});
}

// The series is not read: two RPS of one lot that differ only in series give the same key twice,
// and both entries stay in the list. What the list held before is dropped.
void TqbkEnviarLoteRPSDBSeller::ObterChavesRps(const std::string& aXml, std::vector<std::string>& aChaves) {
  aChaves.clear();
  for (const issweb::ChaveRpsCnpjNumeroTipo& c : issweb::LerChavesRpsCnpjNumeroTipo(aXml, "Rps"))
    aChaves.push_back(ChaveRpsDBSeller(c.Cnpj, c.Numero, c.Tipo));
}

void TqbkEnviarLoteRPSDBSeller::GerarArquivosPonteiro(const std::string& aTexto, const std::vector<std::string>& aChaves) {
  if (!fb::trim(aTexto).empty()) {
    // The new name is resolved and trimmed, the stored one only trimmed, so an unchanged log
    // compares equal only if the pointer holds the resolved form.
    const std::string novo = fb::trim(GetKarstUtils().ResolverCaminho(aTexto));
    for (const std::string& chave : aChaves) {
      const std::string arquivo = fb::engine::ArquivoPonteiroDaChave(TqbkCustomNFSe::DiretorioXmlImpressaoAtual(), chave);
      std::error_code ec;
      // The error code overload does not throw: a pointer that is absent or cannot be examined is
      // passed over, as there is no earlier log to report.
      if (arquivo.empty() || !fs::is_regular_file(arquivo, ec)) continue;
      // The exception object built below is not thrown. Making it records the change, and the loop
      // goes on with the next key.
      const std::string antigo = fb::trim(GetKarstUtils().LerArquivo(arquivo));
      // RPS of one number and type in two series share the pointer: the later lot takes it over.
      if (!antigo.empty() && antigo != novo)
        EqbkNFSeXmlInvalidoServico registro(fb::formatMessage(
            "O arquivo ponteiro \"%s\" passou do log \"%s\" para o log \"%s\"", chave, antigo, novo));
    }
  }
  // Has to run last, since the comparison above needs the pointers as the earlier lot left them.
  // It also runs for an empty text, where the comparison is skipped.
  TqbkEnviarLoteRPSAbrasf::GerarArquivosPonteiro(aTexto, aChaves);
}

// ---- queries ---------------------------------------------------------------------------------------

std::string TqbkConsultarSituacaoLoteRpsDBSeller::MontarXMLEnvio(TqbkCustomNFSe* aComponente) {
  std::string protocolo;
  Parametros().GetValueChecked("Protocolo", true, protocolo, std::string());
  // Two entries, because each one includes the xml wrapper next to the operation name: the first
  // matches only the opening side, the second only the closing side.
  return montarConsulta(*this, aComponente,
                        {texto(aComponente->GetCNPJ()), texto(aComponente->GetInscricaoMunicipal()), texto(protocolo)},
                        {"ConsultarSituacaoLoteRps><xml>", "</xml></ConsultarSituacaoLoteRps>"}, true);
}

std::string TqbkConsultarLoteRpsDBSeller::MontarXMLEnvio(TqbkCustomNFSe* aComponente) {
  std::string protocolo;
  Parametros().GetValueChecked("PROTOCOLO", true, protocolo, std::string());
  // The bare name with its closing bracket fits both tags of the operation, so one entry is enough
  // here.
  return montarConsulta(*this, aComponente,
                        {texto(aComponente->GetCNPJ()), texto(aComponente->GetInscricaoMunicipal()), texto(protocolo)},
                        {"ConsultarLoteRps>"}, true);
}

std::string TqbkConsultarLoteRpsDBSeller::TratarRespostaServidor(TqbkCustomNFSe* aComponente,
                                                                const std::string& aResposta) {
  // Escaped ampersands go first: markup that was escaped twice is then escaped once, and the
  // decoding at the end turns it into real elements.
  std::string r = fb::replaceAll(aResposta, "&amp;", "&");
  // The declaration is removed while still escaped. Decoded, it would stand in the middle of the
  // document, where XML allows none. Only this exact spelling, without an encoding, is matched.
  r = fb::replaceAll(r, "&lt;?xml version=\"1.0\"?&gt;", "");
  return TqbkConsultarLoteRpsAbrasf::TratarRespostaServidor(aComponente, DecodificarEntidades(r));
}

std::string TqbkConsultarNFSePorRpsDBSeller::MontarXMLEnvio(TqbkCustomNFSe* aComponente) {
  const std::string numero = Parametros().GetValue("NumeroRPS");
  const std::string serie = Parametros().GetValue("SerieRPS");
  const std::string tipo = Parametros().GetValue("TipoRPS");
  // The RPS data come before the CNPJ and the municipal registration, unlike in the two queries by
  // protocol. The last argument leaves out the treatment of the filled text.
  return montarConsulta(*this, aComponente,
                        {texto(numero), texto(serie), texto(tipo), texto(aComponente->GetCNPJ()),
                         texto(aComponente->GetInscricaoMunicipal())},
                        {"ConsultarNfsePorRps><xml>", "</xml></ConsultarNfsePorRps>"}, false);
}

// ---- cancellation ----------------------------------------------------------------------------------

std::string TqbkCancelarNFSeDBSeller::AssinarPedidoCancelamento(TqbkCustomNFSe* aComponente, const std::string& aXml) {
  // The order is signed on its InfPedidoCancelamento ("C1"), the signature inside its Pedido, where
  // the published schema places it.
  TqbkQuoin assinador;
  assinador.UsarCertificadoDe(aComponente);
  assinador.TipoNo = 4;  // the element is named on the signer itself
  assinador.Assinador().SetNomeElemento("InfPedidoCancelamento");
  assinador.IdTag = "Id";
  assinador.ModoAssinatura2 = 3;
  assinador.ModoAssinatura = 0;
  // Accents are kept, so the values are signed as they were filled in.
  assinador.RemoverAcentos = false;
  // "C1" is the reference of the signature, so the template's InfPedidoCancelamento has to carry
  // it as its Id.
  return assinador.Assinar(aXml, "C1");
}

std::string TqbkCancelarNFSeDBSeller::MontarXMLEnvio(TqbkCustomNFSe* aComponente) {
  std::string numero;
  Parametros().GetValueChecked("NumeroNFSe", true, numero, std::string());
  std::string municipio = Parametros().GetValue("CodigoMunicipioIBGE");
  std::string codigo = Parametros().GetValue("CodigoCancelamento");
  return ComoExcecaoNFSe([&] {
    // Both defaults are settled before the template is filled. Only a code of exactly "0" is
    // replaced; an empty one goes in as it is.
    if (municipio.empty()) municipio = aComponente->ObterCodigoIBGE();
    if (codigo == "0") codigo = RetornaCodigoCancelamentoPadrao();
    // Only the length is tested: 2017 followed by 00000000001 makes 4 + 11 = 15 characters.
    if (numero.size() != 15) throw EqbkNFSeCheckParams(kChaveCancelamento);
    const char* const nomePedido = "PedidoCancelamento.xml";
    std::string pedido = TqbkCustomNFSe::PreencherTemplate(modelo(aComponente, nomePedido), nomePedido, texto(numero),
                                                           texto(aComponente->GetCNPJ()),
                                                           texto(aComponente->GetInscricaoMunicipal()), texto(municipio),
                                                           texto(codigo));
    // The breaks go out before signing, because taking them out of the signed element afterwards
    // would change its digest.
    pedido = AssinarPedidoCancelamento(aComponente, TqbkCustomNFSe::RemoverQuebrasDeLinha(pedido));
    const std::string nome = RetornaNomeArquivoTemplate();
    // The signed order goes in without escaping, since it is markup here and not a value.
    const std::string x = TqbkCustomNFSe::PreencherTemplate(modelo(aComponente, nome), nome, pedido);
    return AplicarNamespace(aComponente, EnveloparSoap(aComponente, TratarXmlEntrada(aComponente, x)),
                            {"CancelarNfse><xml>", "</xml></CancelarNfse>"});
  });
}

// ---- the print register ----------------------------------------------------------------------------

std::string TqbkGerarRegisterXmlNFSeDBSeller::LerArquivoPonteiro(const std::string& aCnpj, const std::string& aNumero,
                                                                 const std::string&, const std::string& aTipo,
                                                                 TqbkCustomNFSe* aComponente) {
  // The directory of the component is preferred; without a component the current one serves. The
  // series parameter has no name because it is no part of the key.
  const std::string arquivo = fb::engine::ArquivoPonteiroDaChave(
      aComponente ? aComponente->GetDiretorioXmlImpressao() : TqbkCustomNFSe::DiretorioXmlImpressaoAtual(),
      ChaveRpsDBSeller(aCnpj, aNumero, aTipo));
  std::error_code ec;
  // No pointer is an ordinary outcome, answered with an empty name and not with an exception.
  if (arquivo.empty() || !fs::is_regular_file(arquivo, ec)) return {};
  return fb::trim(GetKarstUtils().LerArquivo(arquivo));
}

std::string TqbkGerarRegisterXmlNFSeDBSeller::ExtrairRpsDosArquivosDeLog(const std::string& aCnpj,
                                                                         const std::string& aNumero,
                                                                         const std::string& aSerie, const std::string& aTipo,
                                                                         TqbkCustomNFSe* aComponente,
                                                                         const std::string& aRpsLogEnvio) {
  // CNPJ, number and type are all needed to form the key. The series may be empty, and
  // CompararChaveRps deals with that.
  if (aCnpj.empty() || aNumero.empty() || aTipo.empty()) return {};
  try {
    // A log text handed in by the caller is searched directly, and no pointer is read.
    if (!aRpsLogEnvio.empty()) return LocalizarRpsNoLog(aRpsLogEnvio, aNumero, aSerie, aTipo, aCnpj);
    const std::string nome = LerArquivoPonteiro(aCnpj, aNumero, aSerie, aTipo, aComponente);
    // A missing pointer and a log without a text both leave a null here, and so an empty result.
    const std::string* log = nome.empty() ? nullptr : LogsLidos().Texto(nome, GetKarstUtils());
    return log ? LocalizarRpsNoLog(*log, aNumero, aSerie, aTipo, aCnpj) : std::string();
  } catch (const EqbkNFSeImpressaoException&) {
    // Passed on as it is; other standard exceptions are turned into this type with their message
    // kept, so the caller has one kind to handle.
    throw;
  } catch (const std::exception& e) {
    throw EqbkNFSeImpressaoException(e.what());
  }
}

std::string TqbkGerarRegisterXmlNFSeDBSeller::ComandoSelecaoRpsNumeroTipo() { return kSelecaoRpsAbrasf; }

bool TqbkGerarRegisterXmlNFSeDBSeller::CompararChaveRps(const fb::xml::Node& aNo, const std::string& aCnpj,
                                                        const std::string& aNumero, const std::string& aSerie,
                                                        const std::string& aTipo) {
  // A note of series "A" rejects an RPS of series "B" although number and type agree. In the call
  // without a series the candidate is measured against itself, so CNPJ, number and type decide.
  if (!aSerie.empty()) return ChaveRpsConfere(aNo, aCnpj, aNumero, aSerie, aTipo);
  // A note without a series: the candidate's own series, whatever it is.
  return ChaveRpsConfere(aNo, aCnpj, aNumero, serieDoRps(aNo), aTipo);
}

std::string TqbkGerarRegisterXmlNFSeDBSeller::LocalizarRpsNoLog(const std::string& aLog, const std::string& aNumero,
                                                                const std::string& aSerie, const std::string& aTipo,
                                                                const std::string& aCnpj) {
  fb::engine::TqbkXPath doc;
  doc.LoadXML(fb::ifind(aLog, "<Discriminacao>") != std::string::npos ? aLog : ExtrairCData(aLog));
  // Loaded a second time because the markers are removed from the text: an RPS held in a CDATA
  // section becomes elements that the selection can reach.
  doc.LoadXML(fb::engine::RemoveCData(doc.GetXML()));
  if (!doc.SelectNodes(ComandoSelecaoRpsNumeroTipo())) return {};
  // The first candidate in list order that agrees is returned, and the rest are not looked at.
  for (const fb::xml::Node& no : doc.GetNodeList())
    if (CompararChaveRps(no, aCnpj, aNumero, aSerie, aTipo)) return no.xml(true);
  return {};
}

// ---- proxies ---------------------------------------------------------------------------------------

void TqbkGerarXMLPorTX2_ProxyNFSeDBSeller::InternalExecute(TqbkCustomNFSe* aComponente) {
  std::string sincrono;
  if (Parametros().Exists("Extras")) LerParametroExtra(Parametros().GetValue("Extras"), "EnvioSincrono", false, sincrono);
  // Tested before the base method runs, so that no XML is generated. Case and outer blanks do not
  // matter, but a value such as "1" does not count as synchronous.
  if (fb::iequals(fb::trim(sincrono), "true")) throw EqbkNFSeOperacaoIndisponivelException(kXmlSincronoIndisponivel);
  TqbkGerarXMLPorTX2_ProxyNFSeAbrasf::InternalExecute(aComponente);
}

std::string TqbkEnviar_ProxyNFSeDBSeller::ObterProtocolo(const std::string& aResposta) {
  return ComoExcecaoNFSe([&] {
    // The reply proper lies in a CDATA section; the carriage return references in it are dropped
    // before it is read as XML.
    const std::string r = fb::replaceAll(ExtrairCData(aResposta), "&#xD;", "");
    std::string protocolo, codigo;
    // The empty results are spelled as std::string() because the lambda's return type is deduced,
    // and empty braces would give it none.
    if (!LerValorXPath(r, RetornaXPathProtocolo(), protocolo)) return std::string();
    // A reply that also carries an error code gives no protocol.
    if (LerValorXPath(r, "//*[local-name()=\"MensagemRetorno\"]/*[local-name()=\"Codigo\"]", codigo)) return std::string();
    return protocolo;
  });
}

void TqbkEnviarSincrono_ProxyNFSeDBSeller::InternalExecute(TqbkCustomNFSe* aComponente) {
  // Calls the step of the common base class directly, so the sending code of the ABRASF proxy is
  // not reached before the refusal.
  TqbkCollectionItem::InternalExecute(aComponente);
  throw EqbkNFSeEnvioSincronoInexistente(kEnvioSincronoIndisponivel);
}

void TqbkConsultarNota_ProxyNFSeDBSeller::InternalExecute(TqbkCustomNFSe* aComponente) {
  TqbkCollectionItem::InternalExecute(aComponente);
  // The refusal does not depend on the parameters; no query is built.
  throw EqbkNFSeOperacaoIndisponivelException(kOperacaoNaoSuportada);
}

}  // namespace fb::nfse::dbseller
