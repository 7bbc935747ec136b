/*
 * Builds Salvador's command table and runs its commands on the ordinary RPS lot and on the
 * complementary document that goes with it. A command reads its values from its own parameter list
 * and leaves its result through SetResponse, so a larger command works by filling the parameters
 * of smaller ones and passing each response on. From a TX2 file the path is generation, signing,
 * template filling, SOAP envelope and sending. The joined queries run two commands of the
 * component and merge their lists. The print register keeps its log cache and its index of
 * complementary notes for one run only.
 */
#include "fiscal/nfse/providers/qbkSalvadorCollection.h"

#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <vector>

#include "common/Format.h"
#include "common/Paths.h"
#include "common/Text.h"
#include "common/xml/XmlDocument.h"
#include "fiscal/engine/qbkNFSeXmlUtils.h"
#include "fiscal/engine/qbkNFSeXsdDataset.h"
#include "fiscal/nfse/NFSeEngine.h"
#include "fiscal/nfse/qbkNFSeBase.h"

namespace fb::nfse::salvador {

namespace fs = std::filesystem;

namespace {

// Matched by local name, so the element is found whatever namespace or prefix the reply gives it.
const char* const kXPathProtocolo = "//*[local-name()=\"Protocolo\"]";

// The name of a parameter line ("name=value").
std::string nomeLinha(const std::string& aLinha) {
  // The cut is at the first "=", so a value may hold more of them: "Numero=1=2" gives "Numero". A
  // line without "=" is taken whole as the name.
  const auto p = aLinha.find('=');
  return fb::trim(p == std::string::npos ? aLinha : aLinha.substr(0, p));
}

// A schema-folder file name as the city files write it (a leading "\" or "/" joining it to the
// folder) taken as a name inside aPasta: never resolved on its own.
std::string naPasta(const fs::path& aPasta, const std::string& aNome) {
  // Backslashes become "/" first, so that the loop below has one separator to strip. The stripping
  // matters because joining a path that starts at the root discards the folder on its left:
  // "\nfse_salvador.xsd" must become "nfse_salvador.xsd" to land inside aPasta.
  std::string nome = fb::replaceAll(aNome, "\\", "/");
  while (!nome.empty() && nome.front() == '/') nome.erase(0, 1);
  return (aPasta / nome).string();
}

// Reads one parameter of a command. With aObrigatorio true a blank value is refused inside
// GetValueChecked, so callers don't test for it; with false the caller has to cope with an empty
// string.
std::string valor(TqbkCollectionItem& aItem, const char* aNome, bool aObrigatorio) {
  std::string v;
  aItem.Parametros().GetValueChecked(aNome, aObrigatorio, v, std::string());
  return v;
}

// The first element whose local name is aNome, in document order; null when none.
fb::xml::Node primeiroElemento(const fb::xml::Node& aNo, const std::string& aNome) {
  // A null start node is accepted, so callers may pass a document's root or an earlier search
  // result without testing it.
  if (!aNo) return {};
  // The start node itself counts as a match, and the comparison is case-sensitive, unlike the
  // search for InfRpsComplementar below.
  if (aNo.type() == fb::xml::NodeType::Element && aNo.localName() == aNome) return aNo;
  // Depth first: a child's whole subtree is searched before its next sibling. A deep match under
  // the first child therefore wins over a shallow one under the second.
  for (fb::xml::Node f = aNo.firstChild(); f; f = f.nextSibling())
    if (fb::xml::Node n = primeiroElemento(f, aNome)) return n;
  return {};
}

// Every InfRpsComplementar (written so or as "InfRPSComplementar") without the aIdTag attribute
// given "<Numero>_<Serie>_<Tipo>" of its identification; one without a number is refused naming its
// position. A text that does not load comes back unchanged (the signer reports it).
std::string idsRpsComplementares(const std::string& aXml, const std::string& aIdTag) {
  if (!fb::xml::Document::isWellFormed(aXml)) return aXml;
  fb::xml::Document doc = fb::xml::Document::parse(aXml);
  std::vector<fb::xml::Node> nos;
  // Held in a std::function because the lambda calls itself by name, which a plain auto lambda
  // can't do.
  const std::function<void(fb::xml::Node)> visitar = [&](fb::xml::Node n) {
    // The nodes are gathered before any of them is changed, so the walk never runs over a tree
    // being edited. The case-insensitive test covers both spellings of the element.
    if (n.type() == fb::xml::NodeType::Element && fb::iequals(n.localName(), "InfRpsComplementar")) nos.push_back(n);
    for (fb::xml::Node f = n.firstChild(); f; f = f.nextSibling()) visitar(f);
  };
  visitar(doc.root());
  bool mudou = false;
  for (std::size_t i = 0; i < nos.size(); ++i) {
    fb::xml::Node& no = nos[i];
    // An id already present is kept. The skipped element still counts in the position named by the
    // error message below.
    if (no.attribute(aIdTag)) continue;
    const fb::xml::Node id = primeiroElemento(no, "IdentificacaoRps");
    // Gives an empty text when the identification, the field or its content is absent. The test on
    // "Numero" below thus covers a missing IdentificacaoRps as well.
    auto texto = [&](const char* aNome) {
      const fb::xml::Node n = id ? primeiroElemento(id, aNome) : fb::xml::Node();
      return n ? fb::trim(n.text()) : std::string();
    };
    if (texto("Numero").empty())
      throw EqbkNFSeException("O RPS complementar " + std::to_string(i + 1) + " não tem identificação (IdentificacaoRps)");
    // Number 12, series A and type 1 give "12_A_1". Only the number is required: without a series
    // the id becomes "12__1".
    no.setAttribute(aIdTag, texto("Numero") + "_" + texto("Serie") + "_" + texto("Tipo"));
    mudou = true;
  }
  // With nothing added, the caller's text goes back as it came rather than written out again by
  // the parser, which could alter its layout.
  return mudou ? doc.toString() : aXml;
}

// A command made for one step and run on the component; freed by its owner in every outcome.
template <typename T>
std::string executar(TqbkCustomNFSe* aComponente, T& aComando) {
  // The response is returned by value, so it stays usable after the caller's command object is
  // gone.
  aComando.Execute(aComponente);
  return aComando.Response();
}

}  // namespace

// ---- signing -------------------------------------------------------------------------------------

std::string AssinarDadosComplementares(TqbkCustomNFSe* aComponente, const std::string& aXml) {
  // One signer serves both kinds of signature. Its TipoNo is state that the next signing call
  // uses, so it has to be set before each kind and not changed earlier.
  const auto assinador = std::make_unique<TqbkQuoin>();
  assinador->UsarCertificadoDe(aComponente);
  assinador->RemoverAcentos = aComponente->GetRemoverAcentos();
  const TConfiguracoesWebService& cfg = aComponente->GetConfiguracoesWebService();
  // The signer gets the configured tag as it is, even when empty. The fallback "Id" below is for
  // this function's own attribute name and XPath, which would otherwise end in a bare "@".
  assinador->IdTag = cfg.IdTag;
  assinador->TipoNo = 6;  // InfRpsComplementar
  std::string xml = aXml;
  const std::string idTag = cfg.IdTag.empty() ? std::string("Id") : cfg.IdTag;
  // The ids are completed on the text AssinarRpsComplementar returns, and before ObterIdsRps
  // collects them. An element still without an id at that point would not be in the list and would
  // get no signature of its own.
  if (cfg.IdRpsAutomatico) xml = idsRpsComplementares(assinador->AssinarRpsComplementar(aComponente, xml), idTag);
  // The element is written "InfRpsComplementar" or "InfRPSComplementar": both are signed.
  std::vector<std::string> ids;
  aComponente->ObterIdsRps(xml, ids,
                           "//*[local-name()=\"InfRpsComplementar\" or local-name()=\"InfRPSComplementar\"]/@" + idTag);
  // With no ids there is nothing to sign one by one, and only the signature of the whole message
  // is made.
  if (!ids.empty()) xml = assinador->AssinarVarios(xml, ids);
  assinador->TipoNo = 7;  // DadosComplementares
  // The whole message is signed last because its signature covers the content already signed
  // inside it. Any change to the XML after this, even of white space, can invalidate the result.
  return assinador->Assinar(xml, "D1");
}

// ---- the collection ------------------------------------------------------------------------------

TqbkLinhasColecao LinhasSalvador() {
  // A third value of true marks a row that replaces an ABRASF alias; the others add a new one. The
  // SOAP rows also carry their service name, template file and parameter names. Aliases are looked
  // up as text by the joined queries, so renaming "ConsultarLoteRpsComplementar", for example,
  // means changing RetornaApelidoConsultaComplementar too.
  return {
      {"AssinarXML", Comando<TqbkAssinarXML>(), true},
      {"EnviarLoteRPS", Comando<TqbkEnviarLoteRPS>(), true},
      {"AssinarXMLComplementar", Comando<TqbkAssinarXMLComplementar>()},
      {"CancelarNFSe", Comando<TqbkCancelarNFSeSalvador>(), true},
      {"GerarXMLPorTX2", Comando<TqbkGerarLoteXMLPorTX2>(), true},
      {"GerarDadosComplementaresPorTX2", Comando<TqbkGerarDadosComplementaresPorTX2>()},
      {"ConsultarSituacaoNfse",
       ComandoSoap<TqbkConsultarSituacaoNFSe>({"NFSeConsultarSituacaoNfse", "consultar_situacao_nfse_",
                                               "IConsultaSituacaoNfse/ConsultarSituacaoNfse",
                                               "ConsultarSituacaoNfse.xml", 8,
                                               std::vector<std::string>{"Numero", "CodigoMunicipio"},
                                               "//*[local-name()=\"Numero\"]"})},
      {"ConsultarNfseComplementar",
       ComandoSoap<TqbkConsultarNFSeComplementar>(
           {"NFSeConsultarNFseComplementar", "consultar_nfse_complementar_", "IConsultaNfse/ConsultarNfseComplementar",
            "ConsultarNfseComplementar.xml", 8,
            std::vector<std::string>{"NumeroNFSe", "DataInicial", "DataFinal", "TomadorCPFCNPJ", "TomadorIM",
                                     "IntermediarioRazaoSocial", "IntermediarioCPFCNPJ", "IntermediarioIM"},
            ""})},
      {"ConsultarLoteRpsComplementar",
       ComandoSoap<TqbkConsultarLoteRpsComplementar>(
           {"NFSeConsultarLoteRpsComplementar", "consultar_lote_rps_complementar_",
            "IConsultaLoteRPS/ConsultarLoteRPSComplementar", "ConsultarLoteRpsComplementar.xml", 8,
            std::vector<std::string>{"Protocolo"}, kXPathProtocolo})},
      {"ConsultarNfsePorRPSComplementar",
       ComandoSoap<TqbkConsultarNFSePorRPSComplementar>(
           {"NFSeConsultarNfsePorRpsComplementar", "consultar_nfse_rps_complementar_",
            "IConsultaNfseRPS/ConsultarNfseRPSComplementar", "ConsultarNfsePorRpsComplementar.xml", 8,
            std::vector<std::string>{"NumeroRPS", "SerieRPS", "TipoRPS"}, ""})},
      {"EnviarLoteRpsComplementar",
       ComandoSoap<TqbkEnviarLoteRpsComplementar>(
           {"NFSeRecepcionarLoteRpsComplementar", "enviar_lote_rps_complementar_",
            "IEnvioLoteRPS/EnviarLoteRPSComplementar", "RecepcionarLoteRpsComplementar.xml", 8,
            std::vector<std::string>{"XML", "LoteXML", "DadosComplementares"}, "//*[local-name()=\"NumeroLote\"]"})},
      {"ConsultarLoteRpsComDadosComplementares", Comando<TqbkConsultarLoteRpsComDadosComplementares>()},
      {"ConsultarNFSePorRPSComDadosComplementares", Comando<TqbkConsultarNFSePorRPSComDadosComplementares>()},
      {"ConsultarNFSeComDadosComplementares", Comando<TqbkConsultarNFSeComDadosComplementares>()},
      {"EnviarLoteRpsComplementarTX2", Comando<TqbkEnviarLoteRpsComplementarTX2>()},
      {"GerarRegisterXml", Comando<TqbkGerarRegisterXmlNFSe>(), true},
      {"RetornaStringQuebraDeLinha", Comando<TqbkRetornaStringQuebraDeLinhaSalvador>(), true},
      {"AssinarXML_ViaProxy", Comando<TqbkAssinar_ProxyNFSe_Quoin>(), true},
      {"Enviar_ViaProxy", Comando<TqbkEnviar_ProxyNFSeSalvador>(), true},
      {"EnviarSincrono_ViaProxy", Comando<TqbkEnviarSincrono_ProxyNFSeSalvador>(), true},
      {"ConsultarLote_ViaProxy", Comando<TqbkConsultarLote_ProxyNFSeSalvador>(), true},
  };
}

// The ABRASF rows must be registered first: the rows marked as replacements need the alias they
// replace to be there already, and the joined queries use ordinary aliases that LinhasSalvador
// doesn't list, such as "ConsultarLoteRps".
void TqbkSalvadorCollection::RegisterItems() {
  TqbkAbrasfCollection::RegisterItems();
  AdicionarLinhas(LinhasSalvador());
}

// ---- EnviarLoteRPS -------------------------------------------------------------------------------

std::string TqbkEnviarLoteRPS::MontarXMLEnvio(TqbkCustomNFSe* aComponente) {
  // Wraps the lot before handing over to the ABRASF send. The value is optional here, so an empty
  // one is not refused at this point.
  const std::string xml = valor(*this, "XML", false);
  const std::string nome = "RecepcionarLoteRps.xml";
  const std::string mensagem = ComoExcecaoNFSe([&] {
    return TqbkCustomNFSe::PreencherTemplate(TqbkCustomNFSe::RemoverQuebrasDeLinha(aComponente->LoadTemplate(nome)),
                                             nome, xml);
  });
  // The base method takes no message argument, so the filled template reaches it through the
  // parameter list. From here on "XML" holds the wrapped message, no longer the caller's lot.
  Parametros().SetValue("XML", mensagem);
  return TqbkEnviarLoteRPSAbrasf::MontarXMLEnvio(aComponente);
}

// ---- AssinarXMLComplementar ----------------------------------------------------------------------

void TqbkAssinarXMLComplementar::InternalExecute(TqbkCustomNFSe* aComponente) {
  // Calls the method of TqbkXMLItem, not that of the direct parent TqbkAssinarXML, so the ordinary
  // signing does not run on a complementary message.
  TqbkXMLItem::InternalExecute(aComponente);
  const std::string numeroLote = valor(*this, "NumeroLote", false);
  // Line breaks are removed from the XML and from the template before signing, not after, since
  // the signature has to be made over the text in its final form.
  const std::string xml = TqbkCustomNFSe::RemoverQuebrasDeLinha(valor(*this, "XML", false));
  // The template is filled by position: id tag, lot number, XML. A change in the order of its
  // placeholders has to be matched here.
  SetResponse(ComoExcecaoNFSe([&] {
    const std::string nome = "EnviarLoteRpsEnvioComplementar.xml";
    const std::string mensagem = TqbkCustomNFSe::PreencherTemplate(
        TqbkCustomNFSe::RemoverQuebrasDeLinha(aComponente->LoadTemplate(nome)), nome,
        aComponente->GetConfiguracoesWebService().IdTag, numeroLote, xml);
    return AssinarDadosComplementares(aComponente, mensagem);
  }));
}

// ---- refusals ------------------------------------------------------------------------------------

void TqbkCancelarNFSeSalvador::InternalExecute(TqbkCustomNFSe*) {
  // Takes the place of the whole ABRASF execution, so no parameter is read and the component isn't
  // touched. The caller sees the text of kCancelamentoIndisponivel as the reason.
  throw EqbkNFSeUnavailableService(kCancelamentoIndisponivel);
}

// As with the cancellation, the alias stays registered so that a call gets a clear message instead
// of the ABRASF behaviour.
void TqbkEnviarSincrono_ProxyNFSeSalvador::InternalExecute(TqbkCustomNFSe*) {
  throw EqbkNFSeEnvioSincronoInexistente(kEnvioSincronoIndisponivel);
}

// Overrides the base's preparation step, so the XML has to arrive here already complete and
// signed.
std::string TqbkEnviar_ProxyNFSeSalvador::PrepararXmlEnvio(TqbkCustomNFSe*, const std::string& aXml) { return aXml; }

// Both strings are outputs. A SOAP fault is settled here; any other reply is left to the ABRASF
// classification.
void TqbkConsultarLote_ProxyNFSeSalvador::ClassificarRetornoLote(TqbkCustomNFSe* aComponente, const std::string& aXml,
                                                                 std::string& aTipo, std::string& aSituacao) {
  // The search ignores case and works on plain text, so it needs no well-formed reply. It looks
  // for the closing tag without a prefix, which is how SOAP 1.1 writes faultstring.
  if (fb::ifind(aXml, "</faultstring>") != std::string::npos) {
    aTipo = "ListaErros";
    aSituacao = "3";
    return;
  }
  TqbkConsultarLote_ProxyNFSeAbrasf::ClassificarRetornoLote(aComponente, aXml, aTipo, aSituacao);
}

// Only the fallback is replaced here; the choice between it and the city's own marker stays with
// the base class.
std::string TqbkRetornaStringQuebraDeLinhaSalvador::RetornaQuebraDeLinhaPadrao() { return "\r\n"; }

// ---- generation from TX2 -------------------------------------------------------------------------

void TqbkTemplateGerarLoteXML::RegisterParams() {
  // The base registers its own parameters first; these two are added to them.
  TqbkCollectionItem::RegisterParams();
  Parametros().RegistrarParametro("ArquivoTX2");
  Parametros().RegistrarParametro("RemoverCaracteresEspeciais");
}

// The fixed sequence for both documents: find the TX2 file, set up the dataset from the city's
// folder, load, write the XML. Derived classes supply only names, through the Retorna methods, and
// don't override the order.
void TqbkTemplateGerarLoteXML::InternalExecute(TqbkCustomNFSe* aComponente) {
  TqbkCollectionItem::InternalExecute(aComponente);
  // Read as optional because an empty path is refused below, with the same message as a file that
  // doesn't exist.
  const std::string arquivo = valor(*this, "ArquivoTX2", false);
  const std::string remover = valor(*this, "RemoverCaracteresEspeciais", false);
  // Relative names are taken against the program folder; the current folder is never changed.
  const std::string caminho = arquivo.empty() ? std::string() : ResolverCaminhoPrograma(arquivo);
  // The overload with an error code doesn't throw, so an unreadable path counts as not found and
  // the user gets the NFS-e message. A folder of that name is refused as well.
  std::error_code ec;
  if (caminho.empty() || !fs::is_regular_file(caminho, ec))
    throw EqbkNFSeException("Arquivo TX2 não foi encontrado no caminho \"" + arquivo + "\"");

  // Schemas and mapping are looked up in the subfolder named after the city, so that folder's name
  // must equal GetCidade, including its case where the file system tells case apart.
  const fs::path pasta = fs::path(ResolverCaminho(aComponente->GetDiretorioEsquemas())) / aComponente->GetCidade();
  auto dataset = std::make_unique<fb::engine::TqbkXSDDataset>();
  // Lot and complementary data share one mapping file, the component's; the section is what tells
  // their mappings apart. All settings from here on come before LoadFromTx2, which needs them to
  // turn the file into XML.
  dataset->SetConfigSection(RetornaConfigSection());
  dataset->SetMappingFileName(naPasta(pasta, aComponente->GetMappingFileName()));
  dataset->SetXsdFile(naPasta(pasta, RetornaArquivoXsd()));
  dataset->SetXSDElementName(RetornaElementoXsd());
  dataset->SetXSDStartNode(RetornaNoInicialXsd());
  // Signatures appear in the schema but can't come from the TX2 file: they are added by a later
  // signing command.
  dataset->IgnoredXPaths().push_back(RetornaXPathIgnorado());
  dataset->SetXMLHeader(RetornaCabecalhoXml());
  dataset->IgnoreUnknownElements = true;
  dataset->LoadFromTx2(caminho);
  const std::string xml = dataset->GetXML();
  // Only "S" or "s" asks for the removal of special characters. Any other value, an empty one
  // included, passes false.
  SetResponse(GetKarstUtils().TratarCaracteres(xml, fb::iequals(remover, "S")));
}

// The six values for the ordinary lot. Element, start node and ignored path must agree with the
// XSD named here, so a new schema version may need them changed together.
std::string TqbkGerarLoteXMLPorTX2::RetornaConfigSection() { return "XMLENVIO"; }
std::string TqbkGerarLoteXMLPorTX2::RetornaArquivoXsd() { return "\\nfse_salvador.xsd"; }
std::string TqbkGerarLoteXMLPorTX2::RetornaElementoXsd() { return "EnviarLoteRpsEnvio"; }
std::string TqbkGerarLoteXMLPorTX2::RetornaNoInicialXsd() { return "ListaRps"; }
// The path begins at the start node "ListaRps", not at the message's root element.
std::string TqbkGerarLoteXMLPorTX2::RetornaXPathIgnorado() { return "ListaRps/Rps/Signature"; }
std::string TqbkGerarLoteXMLPorTX2::RetornaCabecalhoXml() { return std::string(); }

// The counterpart for the complementary document, with a section and a schema of its own. Its
// names spell "RPS" in capitals, and XML names are case-sensitive, so they can't be borrowed from
// the lot.
std::string TqbkGerarDadosComplementaresPorTX2::RetornaConfigSection() { return "XMLCOMPLEMENTAR"; }
std::string TqbkGerarDadosComplementaresPorTX2::RetornaArquivoXsd() { return "\\DadosComplementares.xsd"; }
std::string TqbkGerarDadosComplementaresPorTX2::RetornaElementoXsd() { return "EnvioDadosComplementares"; }
std::string TqbkGerarDadosComplementaresPorTX2::RetornaNoInicialXsd() { return "ListaRPSComplementar"; }
std::string TqbkGerarDadosComplementaresPorTX2::RetornaXPathIgnorado() {
  return "ListaRPSComplementar/RPSComplementar/Signature";
}
std::string TqbkGerarDadosComplementaresPorTX2::RetornaCabecalhoXml() { return std::string(); }

// ---- ConsultarSituacaoNfse and EnviarLoteRpsComplementar ----------------------------------------

std::string TqbkConsultarSituacaoNFSe::MontarXMLEnvio(TqbkCustomNFSe* aComponente) {
  // Both values are read (and refused when blank) before any template is loaded.
  const std::string numero = valor(*this, "Numero", true);
  // With both values blank, the number is the one reported, since it is read first.
  const std::string municipio = valor(*this, "CodigoMunicipio", true);
  // Filled by position: number, CNPJ, municipal registration, municipality. CNPJ and registration
  // come from the component, not from the command's parameters.
  return ComoExcecaoNFSe([&] {
    const std::string nome = RetornaNomeArquivoTemplate();
    const std::string x = TqbkCustomNFSe::PreencherTemplate(
        TqbkCustomNFSe::RemoverQuebrasDeLinha(aComponente->LoadTemplate(nome)), nome, numero, aComponente->GetCNPJ(),
        aComponente->GetInscricaoMunicipal(), municipio);
    return EnveloparSoap(aComponente, x);
  });
}

std::string TqbkEnviarLoteRpsComplementar::MontarXMLEnvio(TqbkCustomNFSe* aComponente) {
  // Only "LoteXML" and "DadosComplementares" go into the template, in that order. The "XML"
  // parameter the row also declares is not read here.
  const std::string lote = valor(*this, "LoteXML", true);
  const std::string dados = valor(*this, "DadosComplementares", true);
  return ComoExcecaoNFSe([&] {
    const std::string nome = RetornaNomeArquivoTemplate();
    const std::string x = TqbkCustomNFSe::PreencherTemplate(
        TqbkCustomNFSe::RemoverQuebrasDeLinha(aComponente->LoadTemplate(nome)), nome, lote, dados);
    // The envelope goes around the finished message, after both signed documents have been put in
    // place.
    return EnveloparSoap(aComponente, x);
  });
}

// ---- EnviarLoteRpsComplementarTX2 ----------------------------------------------------------------

void TqbkEnviarLoteRpsComplementarTX2::RegisterParams() {
  // "ArquivoTX2" and "NumeroLote" only: no "XML".
  Parametros().RegistrarParametro("ArquivoTX2");
  // The one lot number is used for signing both documents, which keeps them tied to the same lot.
  // The base method isn't called, which is what leaves "XML" out.
  Parametros().RegistrarParametro("NumeroLote");
}

std::string TqbkEnviarLoteRpsComplementarTX2::GerarDadosComplementares(TqbkCustomNFSe* aComponente) {
  // Generation and signing are separate commands: the response of the first becomes the "XML" of
  // the second. "RemoverCaracteresEspeciais" is not set, so this path doesn't ask for that
  // treatment.
  auto gerar = NovoComando<TqbkGerarDadosComplementaresPorTX2>();
  gerar->Parametros().SetValue("ArquivoTX2", valor(*this, "ArquivoTX2", false));
  const std::string xml = executar(aComponente, *gerar);
  auto assinar = NovoComando<TqbkAssinarXMLComplementar>();
  assinar->Parametros().SetValue("XML", xml);
  assinar->Parametros().SetValue("NumeroLote", valor(*this, "NumeroLote", false));
  return executar(aComponente, *assinar);
}

// The same TX2 file is read a second time, now through the lot's schema. Signing goes through the
// component itself, not through a command made here.
std::string TqbkEnviarLoteRpsComplementarTX2::GerarLoteRps(TqbkCustomNFSe* aComponente) {
  auto gerar = NovoComando<TqbkGerarLoteXMLPorTX2>();
  gerar->Parametros().SetValue("ArquivoTX2", valor(*this, "ArquivoTX2", false));
  const std::string xml = executar(aComponente, *gerar);
  // Only a TqbkNFSeBase offers AssinarXML. For any other component the cast gives null and the
  // empty text returned below makes InternalExecute stop before sending.
  if (auto* nfse = dynamic_cast<TqbkNFSeBase*>(aComponente))
    return nfse->AssinarXML(xml, valor(*this, "NumeroLote", false));
  return std::string();
}

// Both documents are generated and signed before the send command is even made, so a failure in
// either one leaves nothing sent.
void TqbkEnviarLoteRpsComplementarTX2::InternalExecute(TqbkCustomNFSe* aComponente) {
  TqbkXMLItem::InternalExecute(aComponente);
  const std::string dados = GerarDadosComplementares(aComponente);
  const std::string lote = GerarLoteRps(aComponente);
  // An empty message would go out as an empty lot: refused before anything is sent.
  if (fb::trim(lote).empty())
    throw EqbkNFSeException("O lote de RPS não foi gerado e assinado por este componente; nada foi enviado");
  if (fb::trim(dados).empty()) throw EqbkNFSeException("Os dados complementares estão vazios; nada foi enviado");
  // These values repeat the "EnviarLoteRpsComplementar" row of LinhasSalvador, because the command
  // is made directly and not looked up by alias. A change to one has to be made to the other.
  auto enviar = NovoComando<TqbkEnviarLoteRpsComplementar>(TqbkDadosSoap{
      "NFSeRecepcionarLoteRpsComplementar", "enviar_lote_rps_complementar_", "IEnvioLoteRPS/EnviarLoteRPSComplementar",
      "RecepcionarLoteRpsComplementar.xml", 8, std::vector<std::string>{"XML", "LoteXML", "DadosComplementares"},
      "//*[local-name()=\"NumeroLote\"]"});
  enviar->Parametros().SetValue("LoteXML", lote);
  enviar->Parametros().SetValue("DadosComplementares", dados);
  SetResponse(executar(aComponente, *enviar));
}

// ---- the joined queries --------------------------------------------------------------------------

std::string TqbkTemplateConsultarComDadosComplementares::ExecutarComandoPorApelido(TqbkCustomNFSe* aComponente,
                                                                                   const std::string& aApelido) {
  // The upper-case keys make the matching ignore case: "TomadorCNPJ=1" is stored under
  // "TOMADORCPFCNPJ" when NomeParametroDestino translates it. If two names lead to the same key,
  // the later one wins.
  std::map<std::string, std::string> valores;  // target names, upper case
  for (int i = 0; i < Parametros().Count(); ++i) {
    const std::string nome = nomeLinha(Parametros().GetItem(i));
    valores[fb::upper(NomeParametroDestino(nome))] = Parametros().GetValue(nome);
  }
  // The command belongs to the component and is not freed here. Its parameters may still hold the
  // values of an earlier call.
  TqbkCollectionItem* comando = aComponente->ObterComando(aApelido);
  std::vector<std::string> nomes;
  // The names are copied out first because the loop below writes into the same parameter list it
  // would otherwise be reading.
  for (int i = 0; i < comando->Parametros().Count(); ++i) nomes.push_back(nomeLinha(comando->Parametros().GetItem(i)));
  for (const std::string& nome : nomes) {
    const auto it = valores.find(fb::upper(nome));
    // A parameter with no match is set empty rather than skipped, so that no value from an earlier
    // use of the command slips into this query.
    comando->Parametros().SetValue(nome, it == valores.end() ? std::string() : it->second);
  }
  comando->Execute(aComponente);
  return TqbkCustomNFSe::ExtrairConteudoXml(comando->Response());
}

void TqbkTemplateConsultarComDadosComplementares::InternalExecute(TqbkCustomNFSe* aComponente) {
  TqbkCollectionItem::InternalExecute(aComponente);
  // Both queries run before either answer is examined, so an exception from the complementary one
  // also ends the command, even if the ordinary one succeeded.
  const std::string resposta = ExecutarComandoPorApelido(aComponente, RetornaApelidoConsulta());
  const std::string complementar = ExecutarComandoPorApelido(aComponente, RetornaApelidoConsultaComplementar());
  // Set first so that the two early returns below leave an empty response, not one from an earlier
  // run. Empty therefore means that the ordinary query brought no list.
  SetResponse(std::string());
  if (!fb::xml::Document::isWellFormed(resposta)) return;
  const fb::xml::Document principal = fb::xml::Document::parse(resposta);
  const fb::xml::Node lista = primeiroElemento(principal.root(), RetornaNoLista());
  if (!lista) return;
  fb::xml::Document juntos;
  // The new root takes the namespace of the ordinary list, so the two belong to the same one.
  fb::xml::Node raiz = juntos.createRoot(RetornaNoRaiz(), lista.namespaceUri());
  raiz.appendChild(lista);
  // The complementary list is optional: if its answer is malformed or has no such element, the
  // ordinary list is returned alone and no error is raised.
  if (fb::xml::Document::isWellFormed(complementar)) {
    const fb::xml::Document segundo = fb::xml::Document::parse(complementar);
    if (const fb::xml::Node c = primeiroElemento(segundo.root(), RetornaNoListaComplementar())) raiz.appendChild(c);
  }
  SetResponse(juntos.toString(fb::xml::SaveOptions{false, false}));
}

void TqbkConsultarLoteRpsComDadosComplementares::RegisterParams() { Parametros().RegistrarParametro("Protocolo"); }
// An alias from the ABRASF rows; the complementary one below is from LinhasSalvador. Both queries
// receive the same "Protocolo".
std::string TqbkConsultarLoteRpsComDadosComplementares::RetornaApelidoConsulta() { return "ConsultarLoteRps"; }
std::string TqbkConsultarLoteRpsComDadosComplementares::RetornaApelidoConsultaComplementar() {
  return "ConsultarLoteRpsComplementar";
}
// Looked up by primeiroElemento, so these two names must match the replies' spelling exactly, case
// included.
std::string TqbkConsultarLoteRpsComDadosComplementares::RetornaNoLista() { return "ListaNfse"; }
std::string TqbkConsultarLoteRpsComDadosComplementares::RetornaNoListaComplementar() { return "ListaNfseComplementar"; }
std::string TqbkConsultarLoteRpsComDadosComplementares::RetornaNoRaiz() {
  return "ConsultarLoteRpsComDadosComplementares";
}

// These names equal those declared in the complementary query's row, so NomeParametroDestino needs
// no override here.
void TqbkConsultarNFSePorRPSComDadosComplementares::RegisterParams() {
  for (const char* n : {"NumeroRPS", "SerieRPS", "TipoRPS"}) Parametros().RegistrarParametro(n);
}
std::string TqbkConsultarNFSePorRPSComDadosComplementares::RetornaApelidoConsulta() { return "ConsultarNFSePorRPS"; }
std::string TqbkConsultarNFSePorRPSComDadosComplementares::RetornaApelidoConsultaComplementar() {
  return "ConsultarNfsePorRPSComplementar";
}
// A query by RPS is about one note, so single elements are joined here, not lists. Should a reply
// hold several, only the first is taken.
std::string TqbkConsultarNFSePorRPSComDadosComplementares::RetornaNoLista() { return "CompNfse"; }
std::string TqbkConsultarNFSePorRPSComDadosComplementares::RetornaNoListaComplementar() { return "NfseComplementar"; }
std::string TqbkConsultarNFSePorRPSComDadosComplementares::RetornaNoRaiz() {
  return "ConsultarNFSePorRPSComDadosComplementares";
}

void TqbkConsultarNFSeComDadosComplementares::RegisterParams() {
  // Two of these names, "TomadorCNPJ" and "IntermediarioCNPJ", are translated before they reach
  // the queries; the rest are passed on as they are.
  for (const char* n : {"NumeroNFSe", "DataInicial", "DataFinal", "TomadorCNPJ", "TomadorIM", "IntermediarioRazaoSocial",
                        "IntermediarioCNPJ", "IntermediarioIM"})
    Parametros().RegistrarParametro(n);
}
std::string TqbkConsultarNFSeComDadosComplementares::RetornaApelidoConsulta() { return "ConsultarNFSe"; }
std::string TqbkConsultarNFSeComDadosComplementares::RetornaApelidoConsultaComplementar() {
  return "ConsultarNfseComplementar";
}
std::string TqbkConsultarNFSeComDadosComplementares::RetornaNoLista() { return "ListaNfse"; }
std::string TqbkConsultarNFSeComDadosComplementares::RetornaNoListaComplementar() { return "ListaNfseComplementar"; }
std::string TqbkConsultarNFSeComDadosComplementares::RetornaNoRaiz() { return "ConsultarNFSeComDadosComplementares"; }
// The translation applies to both queries. A translated value is stored under the new name only,
// so a target that declared "TomadorCNPJ" would have it set empty.
std::string TqbkConsultarNFSeComDadosComplementares::NomeParametroDestino(const std::string& aNome) {
  if (fb::iequals(aNome, "TomadorCNPJ")) return "TomadorCPFCNPJ";
  if (fb::iequals(aNome, "IntermediarioCNPJ")) return "IntermediarioCPFCNPJ";
  return aNome;
}

// ---- the print register --------------------------------------------------------------------------

std::string TqbkGerarRegisterXmlNFSe::GerarRegisterXmlNFSe(TqbkCustomNFSe* aComponente, const std::string& aXml,
                                                           const std::string& aRpsLogEnvio) {
  // Bounds the use of the log cache to this call. It has to be a named local: a temporary would
  // end on this same line, before the first record.
  const TqbkLogsRpsLidos::Rodada rodada(LogsLidos(), aRpsLogEnvio);
  // The index holds nodes of one reply, so it is emptied on entry and, through the guard below, on
  // every way out, exceptions included. Otherwise the next run could match its notes against an
  // older reply.
  complementaresPorNumero_.reset();
  struct Esquecer {
    std::optional<std::unordered_map<std::string, fb::xml::Node>>& mapa;
    ~Esquecer() { mapa.reset(); }
  } esquecer{complementaresPorNumero_};

  fb::engine::TqbkXPath selecao;
  // Each record queries its NFS-e by index: the reply's NFS-e are listed once, not once a record.
  selecao.SetIndexedSelections(true);
  selecao.LoadXML(TqbkSOAPItem::ConteudoMensagem(aXml, ComandoNodeNfse()));
  // If the reply has no note in the expected form, it is normalised and loaded again. The count
  // below must come after this, as it works on whichever document was kept.
  if (!selecao.SelectNode(ComandoNodeNfse())) selecao.LoadXML(NormalizarInfNfse(selecao.GetXML()));
  const int quantidade = ContarNfse(selecao);
  // Asked once for the whole reply. One complementary note is enough to give every record its
  // complementary part; without any, the request logs aren't searched for complementary data.
  const bool complementares = selecao.SelectNode("//*[local-name()=\"NfseComplementar\"]");

  XmlRegistro = "<?xml version=\"1.0\" encoding=\"utf-8\"?>";
  AbrirTag(RetornaSecaoImpressao());
  // Counts from 1 because n goes into XPath positions, where the first element is [1].
  for (int n = 1; n <= quantidade; ++n) {
    AbrirTag(RetornaSecaoRegistro());
    ObterChaveRps(aComponente, selecao, n, aRpsLogEnvio);
    ObterNfsePorIndice(selecao, n);
    if (complementares) {
      AdicionarRpsComplementar(aComponente, selecao, n);
      AdicionarNfseComplementar(selecao, n);
    }
    FecharTag(RetornaSecaoRegistro());
  }
  FecharTag(RetornaSecaoImpressao());
  // The register is built as text by opening and closing tags, so each AbrirTag needs its
  // FecharTag before this point.
  return fb::engine::NormalizeXml(XmlRegistro);
}

void TqbkGerarRegisterXmlNFSe::AdicionarRpsComplementar(TqbkCustomNFSe* aComponente, fb::engine::TqbkXPath& aSelecao,
                                                        int aIndice) {
  // The tag is written even when nothing is found, so a record without pointer file or log has an
  // empty RpsComplementar. AdicionarNfseComplementar, by contrast, writes no tag at all in that
  // case.
  AbrirTag("RpsComplementar");
  // The four values together are the key to the pointer file. Number, series and type are used
  // again to pick the RPS inside the log.
  const std::string cnpj = ObterValorNo(aSelecao, "IdentificacaoPrestador", aIndice, "Cnpj");
  const std::string numero = ObterValorNo(aSelecao, "IdentificacaoRps", aIndice, "Numero");
  const std::string serie = ObterValorNo(aSelecao, "IdentificacaoRps", aIndice, "Serie");
  const std::string tipo = ObterValorNo(aSelecao, "IdentificacaoRps", aIndice, "Tipo");
  const std::string rps = ObterRpsComplementar(aComponente, cnpj, numero, serie, tipo);
  if (!rps.empty()) AdicionarTexto(ObterElementoRaiz(RemoverNamespaces(rps)));
  FecharTag("RpsComplementar");
}

std::string TqbkGerarRegisterXmlNFSe::ObterRpsComplementar(TqbkCustomNFSe* aComponente, const std::string& aCnpj,
                                                           const std::string& aNumero, const std::string& aSerie,
                                                           const std::string& aTipo) {
  const std::string arquivo = LerArquivoPonteiro(aCnpj, aNumero, aSerie, aTipo, aComponente);
  // The lot's log is read once a run, whichever of its RPS names it.
  const std::string* log = arquivo.empty() ? nullptr : LogsLidos().Texto(arquivo, GetKarstUtils());
  // A missing log is tolerated and gives an empty text, but a log that was found and lacks the
  // data or the RPS raises an exception in ExtrairRpsComplementarDoLog.
  return log ? ExtrairRpsComplementarDoLog(*log, aNumero, aSerie, aTipo) : std::string();
}

std::string TqbkGerarRegisterXmlNFSe::ExtrairRpsComplementarDoLog(const std::string& aLog, const std::string& aNumero,
                                                                  const std::string& aSerie, const std::string& aTipo) {
  // The complementary data of a log kept unchanged through the run are taken out and parsed once.
  const std::string& complementares =
      LogsLidos().Transformado(aLog, "pxmlDadosComplementares", [](const std::string& aTexto) {
        // Runs only when the cache has no result for this log. With 50 notes from one lot, the
        // extraction is done once and the other 49 use the stored text.
        fb::engine::TqbkXPath log;
        log.LoadXML(aTexto);
        if (!log.SelectNode("//*[local-name()=\"pxmlDadosComplementares\"]"))
          throw EqbkNFSeImpressaoException("Não foi possível encontrar os Dados Complementares no arquivo de log");
        // The complementary document travels as CDATA, that is, as text inside the element. It has
        // to be unwrapped before it can be searched as XML.
        return ExtrairCData(log.GetNode().xml());
      });
  // A reference into the cache, not a copy: it is for use within the current run only.
  fb::engine::TqbkXPath& dados = LogsLidos().DocumentoDoTexto(complementares);
  // The XPath only lists candidates; the comparison is made in code, so values from the reply
  // never become part of an expression.
  const fb::xml::Node no = LogsLidos().Procurar(dados, ComandoSelecaoRpsComplementar(), [&](const fb::xml::Node& aNo) {
    return CompararRpsComplementar(aNo, aNumero, aSerie, aTipo);
  });
  if (no) return no.xml();
  throw EqbkNFSeImpressaoException("Não foi possível encontrar o RPS Complementar no arquivo de log");
}

std::string TqbkGerarRegisterXmlNFSe::ComandoSelecaoRpsComplementar() {
  // The name is compared whole, so the inner "InfRpsComplementar" is not taken for a candidate.
  return "//*[local-name()=\"RPSComplementar\"]";
}

bool TqbkGerarRegisterXmlNFSe::CompararRpsComplementar(const fb::xml::Node& aNo, const std::string& aNumero,
                                                       const std::string& aSerie, const std::string& aTipo) {
  // The search for the three fields stays inside the identification, so a "Numero" elsewhere in
  // the RPS can't be mistaken for its number.
  const fb::xml::Node id = primeiroElemento(aNo, "IdentificacaoRps");
  if (!id) return false;
  auto texto = [&](const char* aNome) {
    const fb::xml::Node n = primeiroElemento(id, aNome);
    return n ? fb::trim(n.text()) : std::string();
  };
  // Compared as trimmed text, not as numbers: "007" and "7" differ. A field missing from the log
  // equals a blank argument, so an RPS without a series still matches.
  return texto("Numero") == fb::trim(aNumero) && texto("Serie") == fb::trim(aSerie) && texto("Tipo") == fb::trim(aTipo);
}

void TqbkGerarRegisterXmlNFSe::AdicionarNfseComplementar(fb::engine::TqbkXPath& aSelecao, int aIndice) {
  // For index 2 the expression selects the CompNfse at position [2]. In XPath such a position
  // after "//" counts among the children of one parent, not over the whole document. "Numero" must
  // be a direct child of InfNfse, which keeps out the number of the RPS.
  const std::string xpath = fb::formatMessage(
      "//*[local-name()=\"CompNfse\"][%d]//*[local-name()=\"InfNfse\"]/*[local-name()=\"Numero\"]", aIndice);
  if (!aSelecao.SelectNode(xpath))
    throw CreateFmt<EqbkNFSeImpressaoException>("Não foi possível encontrar a NFSe nº %d na consulta", aIndice);
  // Copied now because SelectNodes below replaces the current selection of the same object.
  const std::string numero = fb::trim(aSelecao.GetNode().text());
  // The complementary notes by number, the first of each in document order, listed once a run
  // (the number is compared in code, never put into the XPath).
  if (!complementaresPorNumero_) {
    // Created before the search, so that a reply with no match leaves an empty index and isn't
    // searched again for each record.
    complementaresPorNumero_.emplace();
    // Only a "Numero" directly under InfNfseComplementar is indexed. emplace doesn't overwrite,
    // which is what keeps the first note when a number is repeated.
    if (aSelecao.SelectNodes("//*[local-name()=\"NfseComplementar\"]/*[local-name()=\"InfNfseComplementar\"]"))
      for (const fb::xml::Node& inf : aSelecao.GetNodeList())
        for (const fb::xml::Node& f : inf.childElements())
          if (f.localName() == "Numero") complementaresPorNumero_->emplace(fb::trim(f.text()), inf);
  }
  const auto inf = complementaresPorNumero_->find(numero);
  // Not every note needs a complementary one; such a record simply goes without the element.
  if (inf == complementaresPorNumero_->end()) return;
  AbrirTag("NfseComplementar");
  AdicionarTexto(ObterElementoRaiz(RemoverNamespaces(inf->second.xml())));
  FecharTag("NfseComplementar");
}

}  // namespace fb::nfse::salvador
