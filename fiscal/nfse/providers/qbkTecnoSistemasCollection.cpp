/*
 * Builds, signs and reads the messages of an ABRASF 2.x variant in which requests name the
 * provider by document, company name and registration. The queries take the company name from the
 * Extras parameter, fill small templates into a larger one and then wrap the result for SOAP. For
 * sending, identifiers derived from the document and the numbers are written into the lot and its
 * RPS before the RPS are signed by reference. The pointer keys of a sent lot are read back from
 * the same XML. The note proxy holds no logic of its own and runs the registered query command.
 */
#include "fiscal/nfse/providers/qbkTecnoSistemasCollection.h"

#include <set>

#include "common/Format.h"
#include "common/Text.h"
#include "fiscal/engine/qbkNFSeXmlUtils.h"
#include "fiscal/nfse/NFSeEngine.h"

namespace fb::nfse::tecnosistemas {

namespace {

// Stands in for "&amp;" while the Extras are split; it must contain neither "&" nor ";", or it
// would be cut or replaced itself.
const char* const kMarcaEComercial = "/delimiter";

// Loads a template without its line breaks. Text that is to be signed has to be in this form
// beforehand, as later removal would alter signed content.
std::string Modelo(TqbkCustomNFSe* aComponente, const std::string& aNome) {
  return TqbkCustomNFSe::RemoverQuebrasDeLinha(aComponente->LoadTemplate(aNome));
}

// "Cnpj.xml" for a document of 14 characters, else "Cpf.xml", filled with it.
std::string BlocoDocumento(TqbkCustomNFSe* aComponente) {
  const std::string& cnpj = aComponente->GetCNPJ();
  const std::string nome = cnpj.size() == 14 ? "Cnpj.xml" : "Cpf.xml";
  return TqbkCustomNFSe::PreencherTemplate(aComponente->LoadTemplate(nome), nome, cnpj);
}

// "Prestador.xml" with the document, the company name and the registration.
std::string BlocoPrestador(TqbkCustomNFSe* aComponente, const std::string& aRazaoSocial) {
  return TqbkCustomNFSe::PreencherTemplate(Modelo(aComponente, "Prestador.xml"), "Prestador.xml",
                                           BlocoDocumento(aComponente), aRazaoSocial,
                                           aComponente->GetInscricaoMunicipal());
}

// Pads with zeros on the left and never cuts: "123" at width 5 gives "00123", while a value
// already longer than the width comes back whole. The identifiers below therefore have a fixed
// length only for values that fit.
std::string Preenchido(const std::string& aValor, std::size_t aLargura) {
  return aValor.size() >= aLargura ? aValor : std::string(aLargura - aValor.size(), '0') + aValor;
}

}  // namespace

// Returns the name with its ampersands already escaped, ready for a template. An empty result is
// left to the caller to judge: the lot query refuses it, the note query goes on with it.
std::string LerRazaoSocial(const std::string& aExtras) {
  // "&amp;" holds the ";" the Extras are split at: it is hidden behind a marker while they are read.
  std::string extras = fb::replaceAll(aExtras, "&amp;", "&");
  // Undoing the escape first and redoing it here brings both spellings to one form. "A & B" and "A
  // &amp; B" both become "A &amp; B", then "A /delimiter B" for the split, and end as "A &amp; B";
  // without the first step the second would be escaped twice.
  extras = fb::replaceAll(extras, "&", "&amp;");
  extras = fb::replaceAll(extras, "&amp;", kMarcaEComercial);
  std::string valor;
  LerParametroExtra(extras, "RazaoSocial", false, valor);
  return fb::trim(fb::replaceAll(valor, kMarcaEComercial, "&amp;"));
}

// The parts are "1", the year, the document at 14 and the lot number at 16, so 35 characters when
// all are present and fit. The leading digit also keeps the parts in fixed places: year from the
// second character, document from the sixth.
std::string IdentificadorLote(const std::string& aXml, const std::string& aCnpj) {
  // The year is the first four characters of the date, so "2024-05-10" gives "2024". An empty date
  // does not throw in substr; the identifier is then four characters shorter.
  const std::string data = ExtrairConteudoTag("DataEmissao", aXml);
  return "1" + data.substr(0, 4) + Preenchido(aCnpj, 14) + Preenchido(ExtrairConteudoTag("NumeroLote", aXml), 16);
}

// Here the length is 1 + 14 + 16 = 31, with no year. Serie and Tipo take no part, so two RPS that
// share a number but differ in series get the same identifier; AssinarXmlLote refuses such a lot.
std::string IdentificadorRps(const std::string& aRpsXml, const std::string& aCnpj) {
  return "1" + Preenchido(aCnpj, 14) + Preenchido(ExtrairConteudoTag("Numero", aRpsXml), 16);
}

// ---- the collection --------------------------------------------------------------------------------

TqbkLinhasColecao LinhasTecnoSistemas() {
  // The proxy for the note query looks up "ConsultarNFSeServicoPrestado" by this very text, so
  // renaming that alias means changing the proxy too. The sequence query and the print link are
  // entered without the flag that the other rows carry.
  return {
      {"EnviarLoteRPS", Comando<TqbkEnviarLoteRPSTecnoSistemas>(), true},
      {"ConsultarLoteRPS", Comando<TqbkConsultarLoteRpsTecnoSistemas>(), true},
      {"ConsultarNFSeServicoPrestado", Comando<TqbkConsultarNFSeTecnoSistemas>(), true},
      {"CancelarNFSe", Comando<TqbkCancelarNFSeTecnoSistemas>(), true},
      {"GerarRegisterXml", Comando<TqbkGerarRegisterXmlNFSeTecnoSistemas>(), true},
      {"ConsultaSequenciaLote", Comando<TqbkConsultaSequenciaLoteTecnoSistemas>()},
      {"ObterLinkImpressaoNfse", Comando<TqbkObterLinkImpressaoTecnoSistemas>()},
      {"AssinarXML_ViaProxy", Comando<TqbkAssinarXMLTecnoSistemas>(), true},
      {"ConsultarLote_ViaProxy", Comando<TqbkConsultarLote_ProxyNFSeTecnoSistemas>(), true},
      {"ConsultarNota_ViaProxy", Comando<TqbkConsultarNota_ProxyNFSeTecnoSistemas>(), true},
      {"EnviarSincrono_ViaProxy", Comando<TqbkEnviarSincrono_ProxyNFSeTecnoSistemas>(), true},
  };
}

void TqbkTecnoSistemasCollection::RegisterItems() {
  // The ABRASF 2.x rows come first, because the rows flagged above take the place of those with
  // the same alias.
  TqbkAbrasf22Collection::RegisterItems();
  AdicionarLinhas(LinhasTecnoSistemas());
}

// ---- EnviarLoteRPS ---------------------------------------------------------------------------------

void TqbkEnviarLoteRPSTecnoSistemas::ObterChavesRps(const std::string& aXml, std::vector<std::string>& aChaves) {
  // Old contents are dropped before parsing, so a failure cannot leave the keys of an earlier lot
  // in the list.
  aChaves.clear();
  fb::engine::TqbkXPath doc;
  doc.LoadXML(aXml);
  const fb::xml::XPath& xpath = doc.XPathContext();
  // Each RPS's values are read under its own declaration.
  auto chave = [&](const fb::xml::Node& aDeclaracao) {
    // Cnpj is tried before Cpf, and the first element found decides. If that element is empty the
    // search does not go on to the other one, and the check below throws.
    std::string documento;
    for (const char* nome : {"Cnpj", "Cpf"}) {
      const fb::xml::Node n = xpath.selectFirst(
          fb::formatMessage("./*[local-name()=\"Prestador\"]/*[local-name()=\"CpfCnpj\"]/*[local-name()=\"%s\"]", nome),
          aDeclaracao);
      if (n) {
        documento = n.text();
        break;
      }
    }
    if (documento.empty())
      throw EqbkNFSeException(
          "Erro ao processar o retorno do envio: não foi possível encontrar o CNPJ do Prestador no XML de envio");
    std::string valores[3];
    const char* const nomes[3] = {"Numero", "Serie", "Tipo"};
    for (int k = 0; k < 3; ++k) {
      const fb::xml::Node n = xpath.selectFirst(
          fb::formatMessage("./*[local-name()=\"Rps\"]/*[local-name()=\"IdentificacaoRps\"]/*[local-name()=\"%s\"]", nomes[k]),
          aDeclaracao);
      // A missing element stops the whole lot with an error that names it. An element that is
      // there but empty passes and gives an empty part in the key.
      if (!n)
        throw CreateFmt<EqbkNFSeException>("Erro ao gerar arquivos-ponteiros: não foi possível encontrar valor chave \"%s\"",
                                           nomes[k]);
      valores[k] = n.text();
    }
    return fb::engine::ChavePonteiroRps(documento, valores[0], valores[1], valores[2]);
  };
  // A lot is tried first and yields one key per declaration, in the order of the nodes found.
  // Otherwise a single declaration that has an Rps child yields one key. When neither layout
  // matches, the list stays empty and no error is raised.
  if (doc.SelectNodes("//*[local-name()=\"ListaRps\"]/*[local-name()=\"Rps\"]/*[local-name()=\"tcDeclaracaoPrestacaoServico\"]/"
                      "*[local-name()=\"InfDeclaracaoPrestacaoServico\"]")) {
    for (const fb::xml::Node& d : doc.GetNodeList()) aChaves.push_back(chave(d));
  } else if (doc.SelectNode("//*[local-name()=\"InfDeclaracaoPrestacaoServico\"][*[local-name()=\"Rps\"]]")) {
    aChaves.push_back(chave(doc.GetNode()));
  }
}

// ---- the queries -----------------------------------------------------------------------------------

TqbkConsultarLoteRpsTecnoSistemas::TqbkConsultarLoteRpsTecnoSistemas()
    : TqbkConsultarLoteRpsAbrasf22({"ConsultarLoteRps", "consultar_lote_rps_", "", "ConsultarLoteRPS.xml", 2,
                                    std::vector<std::string>{"Protocolo", "Extras"}, "//*[local-name()=\"Protocolo\"]"}) {}

std::string TqbkConsultarLoteRpsTecnoSistemas::MontarXMLEnvio(TqbkCustomNFSe* aComponente) {
  std::string protocolo;
  Parametros().GetValueChecked("PROTOCOLO", true, protocolo, std::string());
  const std::string extras = Parametros().GetValue("Extras");
  const std::string razao = LerRazaoSocial(extras);
  // Checked before any template is loaded. The message shows the form the Extras must have, since
  // the protocol alone is not enough for this request.
  if (razao.empty()) throw EqbkNFSeCollectionException("Parâmetros Extras para Consulta: RazaoSocial=Razao Social Prestador");
  return ComoExcecaoNFSe([&] {
    const std::string nome = RetornaNomeArquivoTemplate();
    // Templates are filled by position, so the provider block has to come before the protocol
    // here.
    const std::string x = TqbkCustomNFSe::PreencherTemplate(Modelo(aComponente, nome), nome,
                                                            BlocoPrestador(aComponente, razao), protocolo);
    return EnveloparSoap(aComponente, TratarXmlEntrada(aComponente, x));
  });
}

TqbkConsultarNFSeTecnoSistemas::TqbkConsultarNFSeTecnoSistemas()
    : TqbkConsultarNFSeAbrasf22({"ConsultarNFSe", "consultar_nfse_", "", "consultarNfseServicoPrestado.xml", 4,
                                 std::vector<std::string>{"NumeroNFSe", "Extras"}, ""}) {}

std::string TqbkConsultarNFSeTecnoSistemas::MontarFiltroNumeroNfse(TqbkCustomNFSe* aComponente, const std::string& aNumero) {
  // The number is passed twice, for both ends of a range that then holds this one note.
  // ObterIdentificadorEnvio reads it back from the initial end.
  return TqbkCustomNFSe::PreencherTemplate(Modelo(aComponente, "NumeroNfse.xml"), "NumeroNfse.xml", aNumero, aNumero);
}

std::string TqbkConsultarNFSeTecnoSistemas::MontarXMLEnvio(TqbkCustomNFSe* aComponente) {
  const std::string numero = Parametros().GetValue("NumeroNFSe");
  const std::string extras = Parametros().GetValue("Extras");
  return ComoExcecaoNFSe([&] {
    // Both blocks are optional. Without a document the provider block is left out altogether, and
    // without a number the request carries no number filter. An empty company name is not refused
    // here, unlike in the lot query.
    const std::string prestador =
        aComponente->GetCNPJ().empty() ? std::string() : BlocoPrestador(aComponente, LerRazaoSocial(extras));
    const std::string filtro = numero.empty() ? std::string() : MontarFiltroNumeroNfse(aComponente, numero);
    const std::string nome = RetornaNomeArquivoTemplate();
    const std::string x = TqbkCustomNFSe::PreencherTemplate(Modelo(aComponente, nome), nome, prestador, filtro, "0");
    return EnveloparSoap(aComponente, TratarXmlEntrada(aComponente, x));
  });
}

std::string TqbkConsultarNFSeTecnoSistemas::ObterIdentificadorEnvio(const std::string& aXml) {
  std::string numero;
  // The query's content is taken out of its CDATA section first, because an XPath cannot see
  // elements inside one. A request sent without a number filter gives an empty identifier.
  LerValorXPath(ExtrairCData(aXml), "//*[local-name()=\"NumeroNfseInicial\"]", numero);
  return numero;
}

// ---- CancelarNFSe ------------------------------------------------------------------------------------

std::string TqbkCancelarNFSeTecnoSistemas::MontarXMLEnvio(TqbkCustomNFSe* aComponente) {
  Parametros().GetValue("Extras");
  std::string numero, codigo;
  Parametros().GetValueChecked("NumeroNFSe", true, numero, std::string());
  const std::string ibge = aComponente->ObterCodigoIBGE();
  Parametros().GetValueChecked("CodigoCancelamento", true, codigo, std::string());
  // The blank-tolerant comparison means " 0 " is replaced as well as "0". Any other code goes on
  // exactly as given.
  if (fb::trim(codigo) == "0") codigo = RetornaCodigoCancelamentoPadrao();
  return ComoExcecaoNFSe([&] {
    // BlocoDocumento keeps the line breaks of its template, so they are removed here, while the
    // order is still unsigned.
    const std::string documento = TqbkCustomNFSe::RemoverQuebrasDeLinha(BlocoDocumento(aComponente));
    const std::string pedido = TqbkCustomNFSe::PreencherTemplate(
        Modelo(aComponente, "CancelarNfseEnvio.xml"), "CancelarNfseEnvio.xml", "C1", numero, documento,
        aComponente->GetInscricaoMunicipal(), ibge, codigo);
    // Signing comes before the order is put into the message. From here on the signed text is
    // inserted whole, and the line breaks removed below are those of the outer template only.
    const std::string assinado = AssinarPedidoCancelamento(aComponente, pedido);
    const std::string nome = RetornaNomeArquivoTemplate();
    // The template is the whole SOAP message: it is not wrapped again.
    return TratarXmlEntrada(aComponente, TqbkCustomNFSe::PreencherTemplate(Modelo(aComponente, nome), nome, assinado));
  });
}

// ---- register, sequence and link ---------------------------------------------------------------------

std::string TqbkGerarRegisterXmlNFSeTecnoSistemas::ComandoNodeRps() {
  // Steps up from the declaration to its parent, which in the lot layout read by ObterChavesRps is
  // the outer Rps. The identification inside the declaration is also named Rps and would be
  // matched by a search on the name alone.
  return "//*[local-name()=\"tcDeclaracaoPrestacaoServico\"]/..";
}

TqbkConsultaSequenciaLoteTecnoSistemas::TqbkConsultaSequenciaLoteTecnoSistemas()
    : TqbkSOAPItem({"NFSeConsultaSequenciaLote", "consulta_seq_lote_", "mConsultaSequenciaLoteNotaRPS",
                    "ConsultaSequenciaLote.xml", 8, std::vector<std::string>{}, ""}) {}

// Needs no parameters from the caller: the document and the registration come from the component.
// The filled template is returned directly, without passing through EnveloparSoap.
std::string TqbkConsultaSequenciaLoteTecnoSistemas::MontarXMLEnvio(TqbkCustomNFSe* aComponente) {
  const std::string nome = RetornaNomeArquivoTemplate();
  return TqbkCustomNFSe::PreencherTemplate(Modelo(aComponente, nome), nome, BlocoDocumento(aComponente),
                                           aComponente->GetInscricaoMunicipal());
}

std::string TqbkConsultaSequenciaLoteTecnoSistemas::ObterIdentificadorEnvio(const std::string& aXml) {
  // Only the markers are removed, so the envelope and the embedded request become one tree that
  // the paths below can search.
  const std::string xml = fb::replaceAll(fb::replaceAll(aXml, "<![CDATA[", ""), "]]>", "");
  std::string documento;
  if (LerValorXPath(xml, "//*[local-name()=\"Cnpj\"]", documento)) return documento;
  LerValorXPath(xml, "//*[local-name()=\"Cpf\"]", documento);
  return documento;
}

// This value is a path for the XML search, whereas RetornaXPathLink gives the bare tag name for
// the text search. They are not interchangeable, and a change of element has to be made in both.
std::string TqbkObterLinkImpressaoTecnoSistemas::RetornaModeloLink() { return "//*[local-name()=\"LinkNota\"]"; }

std::string TqbkObterLinkImpressaoTecnoSistemas::RetornaXPathLink() { return "LinkNota"; }

// Tries three sources in turn: the element in well-formed XML, the element escaped inside a CDATA
// section, and the bare tag in text that does not parse. An empty link is an error, so callers do
// not receive an empty string.
std::string TqbkObterLinkImpressaoTecnoSistemas::ObterLinkImpressao(const std::string& aXml) {
  std::string link;
  if (fb::engine::IsValidXml(aXml)) {
    if (!LerValorXPath(aXml, RetornaModeloLink(), link)) {
      std::string c = ExtrairCData(aXml);
      // Only the two LinkNota tags are unescaped. Unescaping the rest could bring up markup or
      // ampersands that have nothing to do with finding the link.
      c = fb::replaceAll(c, "&lt;LinkNota&gt;", "<LinkNota>");
      c = fb::replaceAll(c, "&lt;/LinkNota&gt;", "</LinkNota>");
      link = fb::replaceAll(ExtrairConteudoTag(RetornaXPathLink(), c), "&amp;", "&");
    }
  } else {
    link = ExtrairConteudoTag(RetornaXPathLink(), aXml);
  }
  link = fb::replaceAll(link, "\\delimiter", "");
  // The form with the semicolon must go first: "a&amp;b" becomes "a&b". Were "&amp" replaced
  // first, the semicolon would stay behind and give "a&;b".
  link = fb::replaceAll(link, "&amp;", "&");
  link = fb::replaceAll(link, "&amp", "&");
  if (link.empty()) throw EqbkNFSeCheckParams("Erro ao obter o link da nfse. Verifique o parâmetro Xml.");
  return link;
}

// ---- signing -----------------------------------------------------------------------------------------

void TqbkAssinarXMLTecnoSistemas::AssinarXmlLote(std::string& aXml, TqbkCustomNFSe* aComponente) {
  // The work is done on a copy, and aXml is assigned only on the ways out, so the caller's text is
  // unchanged if anything throws.
  std::unique_ptr<TqbkQuoin> assinador = CriarAssinador();
  ConfigurarAssinador(assinador.get(), aComponente);
  std::string xml = CorrigirXml(aComponente, aXml);
  const std::string idTag = aComponente->GetConfiguracoesWebService().IdTag;
  const std::string& cnpj = aComponente->GetCNPJ();
  // A lot that already has its Id right after the element name keeps it. Otherwise one is derived
  // from the lot's own data and written under the attribute name configured in IdTag, and the text
  // is taken again from the changed document.
  if (fb::ifind(xml, "<LoteRps Id=") == std::string::npos) {
    fb::engine::TqbkXPath doc;
    doc.LoadXML(xml);
    if (doc.SelectNode("//*[local-name()=\"LoteRps\"]")) {
      doc.GetNode().setAttribute(idTag, IdentificadorLote(xml, cnpj));
      xml = doc.GetXML();
    }
  }
  // The lot itself is never signed.
  if (!aComponente->GetConfiguracoesWebService().GerarAssinaturaRps) {
    // With RPS signing switched off, the corrected text and the lot's identifier are still handed
    // back.
    aXml = xml;
    return;
  }
  assinador->TipoNo = RetornaTipoNoRps();
  fb::engine::TqbkXPath doc;
  doc.LoadXML(xml);
  const fb::xml::Node raiz = doc.GetRootNode();
  const std::string nomeRaiz = raiz ? fb::lower(raiz.localName()) : std::string();
  // The names are in lower case because the root's name is lowered before the comparison. Under
  // another root no identifiers are assigned here, but references found further down are still
  // signed.
  static const std::set<std::string> kRaizes = {"enviarloterpsenvio", "gerarnfseenvio", "enviarloterpssincronoenvio",
                                                "substituirnfseenvio", "recepcionarloterps"};
  if (kRaizes.count(nomeRaiz) && doc.SelectNodes(assinador->XPathNoRps)) {
    const fb::xml::NodeList nos = doc.GetNodeList();
    std::set<std::string> vistos;
    std::vector<std::string> ids;
    fb::engine::TqbkXPath rpsDoc;
    // A second copy of the document serves for reading the text of each RPS, so these searches do
    // not disturb the selection held in doc.
    rpsDoc.LoadXML(xml);
    for (std::size_t i = 0; i < nos.size(); ++i) {
      std::string rpsXml;
      // XPath positions start at 1, hence i + 1. The position counts among siblings, so [2] means
      // the second Rps under one parent; the inner Rps of a declaration, alone of its name there,
      // does not shift the count.
      if (rpsDoc.SelectNode(fb::formatMessage("//*[local-name()=\"Rps\"][%d]", static_cast<int>(i + 1))))
        rpsXml = rpsDoc.GetNode().xml();
      const std::string id = IdentificadorRps(rpsXml, cnpj);
      // One reference must name one element: a repeated identifier would sign the wrong RPS.
      if (!vistos.insert(id).second)
        throw CreateFmt<EqbkNFSeSignatureException>(
            "O identificador \"%s\" serviria a mais de um RPS: confira o Numero de cada RPS. Nada foi assinado.", id);
      ids.push_back(id);
    }
    // Attributes are written in a separate pass, after the identifiers have been checked for
    // duplicates, so a refused lot is never partly marked.
    for (std::size_t i = 0; i < nos.size(); ++i) {
      fb::xml::Node no = nos[i];
      no.setAttribute(idTag, ids[i]);
    }
    xml = doc.GetXML();
  }
  std::vector<std::string> referencias;
  // The references are read from the text that now carries the identifiers, so RPS that already
  // had one are covered in the same way.
  aComponente->ObterIdsRps(xml, referencias, RetornaXPathIdRps());
  // Each signature is applied to the result of the one before. With two RPS, the second call
  // receives XML that already contains the first signature, and the last result holds both.
  for (const auto& r : referencias) xml = assinador->Assinar(xml, r);
  aXml = xml;
}

// ---- the proxies ---------------------------------------------------------------------------------------

void TqbkConsultarNota_ProxyNFSeTecnoSistemas::InternalExecute(TqbkCustomNFSe* aComponente) {
  TqbkCollectionItem::InternalExecute(aComponente);
  // The command belongs to the component and is not released here. Both parameters are written
  // even when empty, replacing what the command held, and NumeroNota is passed on under the name
  // the query expects, NumeroNFSe.
  TqbkCollectionItem* consulta = aComponente->ObterComando("ConsultarNFSeServicoPrestado");
  consulta->Parametros().SetValue("Extras", Parametros().GetValue("Extras"));
  consulta->Parametros().SetValue("NumeroNFSe", Parametros().GetValue("NumeroNota"));
  consulta->InternalExecute(aComponente);
  SetResponse(consulta->GetResponse());
}

void TqbkEnviarSincrono_ProxyNFSeTecnoSistemas::InternalExecute(TqbkCustomNFSe*) {
  // Thrown before the component or the parameters are touched, so nothing is built or sent.
  throw EqbkNFSeEnvioSincronoInexistente("Envio Síncrono de NFS-e não disponível para este padrão");
}

}  // namespace fb::nfse::tecnosistemas
