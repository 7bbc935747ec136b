/*
 * Builds an ABRASF 2.2 variant in which each sent message is authenticated by a SHA-512 value
 * derived from its text and the company's password, not by an XML signature. The row table is laid
 * over the 2.2 rows, so callers keep using the same command names. A synchronous send or a query
 * by RPS reads the password from Extras, completes the plain message, inserts the integrity
 * element and only then escapes or envelopes it. The remaining commands pair notes with their
 * logged RPS, compose a print link, or refuse operations by throwing. Command objects hold their
 * parameters between steps, so a proxy must set them before it runs the command underneath.
 */
#include "fiscal/nfse/providers/qbkiiBrasilCollection.h"

#include <filesystem>
#include <regex>
#include <vector>

#include "common/Digest.h"
#include "common/Format.h"
#include "common/Paths.h"
#include "common/Text.h"
#include "fiscal/engine/qbkNFSeUtils.h"
#include "fiscal/engine/qbkNFSeXmlUtils.h"
#include "fiscal/nfse/NFSeEngine.h"
#include "fiscal/nfse/providers/qbkBlumenauCollection.h"

namespace fb::nfse::iibrasil {

namespace {

const char* const kNamespaceAbrasf = "http://www.abrasf.org.br/nfse.xsd";
const char* const kErroLink = "Erro ao obter o link da nfse. Verifique o parâmetro Xml.";

// Line breaks are stripped from the template before its arguments go in, so breaks inside an
// argument are not touched here. Arguments are matched by position, and callers escape plain
// values themselves while passing ready-made XML blocks as they are.
std::string preencher(TqbkCustomNFSe* aComponente, const std::string& aNome, const std::vector<std::string>& aValores) {
  return TqbkCustomNFSe::PreencherTemplateArgs(TqbkCustomNFSe::RemoverQuebrasDeLinha(aComponente->LoadTemplate(aNome)),
                                               aNome, aValores);
}

// Every element below aNo (aNo included) whose local name is aNome, in document order.
void descendentes(const fb::xml::Node& aNo, const std::string& aNome, std::vector<fb::xml::Node>& aLista) {
  // Matches are appended without clearing aLista, and the walk goes on below a match, so nested
  // elements of the same name are collected too. Callers that want the outermost or first one rely
  // on the parent being added before its children.
  if (aNo.type() == fb::xml::NodeType::Element && aNo.localName() == aNome) aLista.push_back(aNo);
  for (fb::xml::Node f = aNo.firstChild(); f; f = f.nextSibling()) descendentes(f, aNome, aLista);
}

// The trimmed text of the first child named aFilho of the first IdentificacaoRps below aNo.
std::string valorIdentificacao(const fb::xml::Node& aNo, const char* aFilho) {
  std::vector<fb::xml::Node> ids;
  descendentes(aNo, "IdentificacaoRps", ids);
  // A missing IdentificacaoRps and a missing child both give an empty string, so callers can't
  // tell absent from blank.
  if (ids.empty()) return {};
  std::vector<fb::xml::Node> filhos;
  descendentes(ids.front(), aFilho, filhos);
  return filhos.empty() ? std::string() : fb::trim(filhos.front().text());
}

// The text between the first pair of aTag's tags, its character references decoded; trimmed.
std::string valorTag(const char* aTag, const std::string& aXml) {
  // Works on text, not on a parsed document, so it also copes with a reply that is not a single
  // well-formed document. Only the first pair counts: with two Cnpj elements the later one is
  // ignored.
  return fb::trim(DecodificarEntidades(ExtrairConteudoTag(aTag, aXml)));
}

// Marked as never returning, so a caller needs no return statement or else branch after it.
[[noreturn]] void indisponivel(const char* aMensagem) { throw EqbkNFSeOperacaoIndisponivelException(aMensagem); }

}  // namespace

// The flag true lets a row take the place of one already registered under the same name.
// ObterPdfExporta is the one row that leaves it unset.
TqbkLinhasColecao LinhasiiBrasil() {
  return {
      {"EnviarLoteRPS", Comando<TqbkEnviarLoteRPSiiBrasil>(), true},
      {"ConsultarNFSePorRPS", Comando<TqbkConsultarNFSePorRPSiiBrasil>(), true},
      {"AssinarXML_ViaProxy", Comando<TqbkAssinarXMLiiBrasil>(), true},
      {"RetornaStringQuebraDeLinha", Comando<TqbkRetornaStringQuebraDeLinhaiiBrasil>(), true},
      {"GerarRegisterXml", Comando<TqbkGerarRegisterXmlNFSeiiBrasil>(), true},
      {"ObterLinkImpressaoNfse", Comando<TqbkObterLinkImpressaoiiBrasil>(), true},
      {"ObterPdfExporta", Comando<TqbkObterPDFExporta>()},
      {"GerarXMLPorTX2_ViaProxy", Comando<TqbkGerarXMLPorTX2_ProxyNFSeiiBrasil>(), true},
      {"Enviar_ViaProxy", Comando<TqbkEnviar_ProxyNFSeiiBrasil>(), true},
      {"EnviarSincrono_ViaProxy", Comando<TqbkEnviarSincrono_ProxyNFSeiiBrasil>(), true},
      {"ConsultarLote_ViaProxy", Comando<TqbkConsultarLote_ProxyNFSeiiBrasil>(), true},
      {"ConsultarNFSePorRPS_ViaProxy", Comando<TqbkConsultarNFSePorRPS_ProxyNFSeiiBrasil>(), true},
      {"ConsultarNota_ViaProxy", Comando<TqbkConsultarNota_ProxyNFSeiiBrasil>(), true},
      {"CancelarNota_ViaProxy", Comando<TqbkCancelarNota_ProxyNFSeiiBrasil>(), true},
  };
}

void TqbkiiBrasilCollection::RegisterItems() {
  // The base rows must go in first: the rows added next replace some of them, and in the reverse
  // order the 2.2 commands would meet the ones meant to override them.
  TqbkAbrasf22Collection::RegisterItems();
  AdicionarLinhas(LinhasiiBrasil());
}

// ---- the integrity value -------------------------------------------------------------------------

std::string TqbkUtilsiiBrasil::Digest(const std::string& aTexto) { return fb::toHex(fb::sha512Raw(aTexto)); }

// Takes the message before the integrity element is added. For a root R with only the namespace
// declaration, holding <B>é 1</B>, and the password "x y", both R tags go, then the bytes of é and
// the space, leaving <B>1</B>x y.
std::string TqbkUtilsiiBrasil::TextoIntegridade(const std::string& aSenha, const std::string& aXml,
                                                const std::string& aRaiz) {
  // The opening tag of the root with the ABRASF default namespace as its one attribute, in either
  // quote; the root name is an XML name, written here as text only after escaping for the regex.
  const std::string raiz = std::regex_replace(aRaiz, std::regex(R"([.^$|()\[\]{}*+?\\-])"), R"(\$&)");
  // The back reference makes the closing quote the same as the opening one. A root tag with a
  // further attribute, such as an Id, does not match and stays in the digested text, while its
  // closing tag is still removed below.
  const std::regex abertura("<" + raiz + R"(\s+xmlns\s*=\s*(["'])http://www\.abrasf\.org\.br/nfse\.xsd\1\s*>)");
  std::string texto = std::regex_replace(aXml, abertura, "");
  texto = fb::replaceAll(texto, "</" + aRaiz + ">", "");
  std::string r;
  r.reserve(texto.size() + aSenha.size());
  // Spaces, tabs, line breaks and the bytes of accented letters fall outside 33 to 126.
  // Reindenting a message therefore leaves its digest alone, and the space between a tag name and
  // its attribute vanishes as well.
  for (unsigned char ch : texto)
    if (ch >= 33 && ch <= 126) r.push_back(static_cast<char>(ch));
  // The password is added after the filter, so spaces or accents inside it do count in the digest.
  return r + aSenha;
}

// The root is searched for as plain text, so aRaiz must be spelled as in the message, with any
// prefix, and the message must not be escaped yet.
std::string TqbkUtilsiiBrasil::InserirIntegridade(const std::string& aSenha, const std::string& aXml,
                                                  const std::string& aRaiz) {
  // Computed from aXml before anything is inserted, because the element can't be part of the text
  // it is derived from. The value has 128 hexadecimal digits, two for each of the 64 bytes of
  // SHA-512.
  const std::string valor = Digest(TextoIntegridade(aSenha, aXml, aRaiz));
  const std::string fim = "</" + aRaiz + ">";
  return fb::replaceAll(aXml, fim, "<Integridade>" + valor + "</Integridade>" + fim);
}

// Trimming comes before the test, so a password of blanks only is refused like a missing one. Both
// the send and the query take the password from here, which keeps the masking below in force for
// each of them.
std::string TqbkUtilsiiBrasil::ObterSenha(const std::string& aExtras) {
  std::string senha;
  LerParametroExtra(aExtras, "Senha", true, senha);
  senha = fb::trim(senha);
  if (senha.empty()) throw CreateFmt<EqbkNFSeCheckParams>("Parâmetro Extra \"%s\" não possui valor", "Senha");
  // The password goes only into the message's integrity digest, which would let it be guessed
  // offline: the Integridade element's content is masked in the run's logs and messages.
  fb::engine::RegistrarSegredoNFSe(fb::SecretPlace::element("Integridade"));
  return senha;
}

// ---- EnviarLoteRPS -------------------------------------------------------------------------------

std::string TqbkEnviarLoteRPSiiBrasil::ObterIdentificadorEnvio(const std::string& aXml) {
  // The inherited lookup has priority; the text search is a fallback for when it finds nothing.
  // CDATA markers are removed first so that a message wrapped in them can be searched.
  if (std::string id = TqbkEnviarLoteRPSAbrasf22::ObterIdentificadorEnvio(aXml); !id.empty()) return id;
  return fb::trim(ExtrairConteudoTag("Numero", fb::engine::RemoveCData(aXml)));
}

// ---- ConsultarNFSePorRPS -------------------------------------------------------------------------

TqbkConsultarNFSePorRPSiiBrasil::TqbkConsultarNFSePorRPSiiBrasil()
    : TqbkConsultarNFSePorRpsAbrasf({"ConsultarNFsePorRps", "consultar_nfse_rps_", "", "ConsultarNfsePorRps.xml", 3,
                                     std::vector<std::string>{"NumeroRPS", "SerieRPS", "TipoRPS", "Extras"}, ""}) {}

std::string TqbkConsultarNFSePorRPSiiBrasil::MontarXMLEnvio(TqbkCustomNFSe* aComponente) {
  // Failures inside the lambda go through ComoExcecaoNFSe, so the whole build belongs inside it,
  // reading of parameters included.
  return ComoExcecaoNFSe([&] {
    const std::string numero = Parametros().GetValue("NumeroRPS");
    const std::string tipo = Parametros().GetValue("TipoRPS");
    const std::string serie = Parametros().GetValue("SerieRPS");
    // Read before any template is loaded, so a request without a password stops here.
    const std::string senha = TqbkUtilsiiBrasil::ObterSenha(Parametros().GetValue("Extras"));
    const std::string cnpj = aComponente->GetCNPJ();
    const std::string im = aComponente->GetInscricaoMunicipal();
    // Exactly 14 characters select the CNPJ block; any other length, such as the 11 digits of a
    // CPF, selects the CPF block. The number must therefore come without punctuation: a formatted
    // CNPJ has 18 characters and would be taken as a CPF.
    const std::string documento = preencher(aComponente, cnpj.size() == 14 ? "Cnpj.xml" : "Cpf.xml", {EscaparXml(cnpj)});
    // The order of the values is that of the template's arguments: number, series, type, document
    // block, municipal registration. The document block is already XML and is not escaped again.
    const std::string mensagem = preencher(aComponente, "ConsultarNfsePorRpsEnvio.xml",
                                           {EscaparXml(numero), EscaparXml(serie), EscaparXml(tipo), documento,
                                            EscaparXml(im)});
    // Done on the inner message alone, before the outer template and the SOAP envelope are put
    // around it, so neither of them enters the digest.
    const std::string comIntegridade = TqbkUtilsiiBrasil::InserirIntegridade(senha, mensagem, "ConsultarNfseRpsEnvio");
    const std::string x = preencher(aComponente, RetornaNomeArquivoTemplate(), {comIntegridade});
    return EnveloparSoap(aComponente, TratarXmlEntrada(aComponente, TqbkCustomNFSe::RemoverQuebrasDeLinha(x)));
  });
}

std::string TqbkConsultarNFSePorRPSiiBrasil::ObterIdentificadorEnvio(const std::string& aXml) {
  const std::string xml = fb::engine::RemoveCData(aXml);
  std::string id = TextoXPathEnvio(xml, "//*[local-name()=\"Numero\"]");
  // Series and type alone do not identify a request, so without a number nothing is returned.
  if (id.empty()) return {};
  // Number 12, series A and type 1 give "12-A-1"; if the series is absent the result is "12-1".
  for (const char* nome : {"Serie", "Tipo"})
    if (std::string v; LerValorXPath(xml, fb::formatMessage("//*[local-name()=\"%s\"]", nome), v)) id += "-" + v;
  return id;
}

// ---- AssinarXML_ViaProxy -------------------------------------------------------------------------

void TqbkAssinarXMLiiBrasil::InternalExecute(TqbkCustomNFSe* aComponente) {
  // Calls the base item directly and skips the inherited 2.2 signer, which is what keeps the XML
  // unsigned.
  TqbkCollectionItem::InternalExecute(aComponente);
  std::string xml;
  Parametros().GetValueChecked("XML", true, xml, std::string());
  SetResponse(xml);
}

// ---- GerarRegisterXml ----------------------------------------------------------------------------

std::string TqbkGerarRegisterXmlNFSeiiBrasil::ComandoNodeRps() {
  return "//*[local-name()=\"Rps\"]/*[local-name()=\"InfDeclaracaoPrestacaoServico\"]";
}

// ObterChaveRps and ObterNfsePorIndice both index into this selection, so a change here alters
// which note and which RPS are paired.
std::string TqbkGerarRegisterXmlNFSeiiBrasil::ComandoNodeNfse() { return "//*[local-name()=\"InformacoesNfse\"]"; }

void TqbkGerarRegisterXmlNFSeiiBrasil::ObterChaveRps(TqbkCustomNFSe*, fb::engine::TqbkXPath& aSelecao, int aIndice,
                                                     const std::string& aRpsLogEnvio) {
  // The Rps tag is opened and closed even when the log is blank or no RPS matches, so the register
  // then has an empty Rps element.
  AbrirTag("Rps");
  if (!fb::trim(aRpsLogEnvio).empty()) {
    std::string rps;
    try {
      fb::engine::TqbkXPath log;
      // The carriage return references are replaced before parsing, since the parser would
      // otherwise turn them into real control characters.
      log.LoadXML(RemoverNamespaces(fb::replaceAll(aRpsLogEnvio, "&#xd;", "|")));
      // In the 2.x layout an Rps element can hold another Rps. The second condition keeps only the
      // outermost ones, so each issued RPS is counted once.
      if (log.SelectNodes("//*[local-name()=\"Rps\"][.//*[local-name()=\"IdentificacaoRps\"]]"
                          "[not(ancestor::*[local-name()=\"Rps\"])]")) {
        const fb::xml::NodeList candidatos = log.GetNodeList();
        // A lone candidate is taken without comparing its number, series or type with the note.
        if (candidatos.size() == 1) {
          rps = candidatos[0].xml(true);
        } else if (aSelecao.SelectNodes(ComandoNodeNfse()) &&
                   aIndice <= static_cast<int>(aSelecao.GetNodeList().size())) {
          // aIndice counts from 1 and the list from 0. The selection was just replaced on the
          // shared aSelecao, so code that runs later must select again, as ObterNfsePorIndice
          // does.
          const fb::xml::Node nota = aSelecao.GetNodeList()[static_cast<std::size_t>(aIndice - 1)];
          const std::string numero = valorIdentificacao(nota, "Numero");
          const std::string serie = valorIdentificacao(nota, "Serie");
          const std::string tipo = valorIdentificacao(nota, "Tipo");
          // Values are compared as text, so "012" does not match "12". A note without a number
          // matches nothing, and the first full match wins.
          for (const fb::xml::Node& c : candidatos)
            if (!numero.empty() && valorIdentificacao(c, "Numero") == numero &&
                valorIdentificacao(c, "Serie") == serie && valorIdentificacao(c, "Tipo") == tipo) {
              rps = c.xml(true);
              break;
            }
        }
      }
    } catch (const EqbkNFSeImpressaoException&) {
      // Printing errors pass unchanged; the handler below turns other standard exceptions into
      // that type, so callers see a single kind.
      throw;
    } catch (const std::exception& e) {
      throw EqbkNFSeImpressaoException(e.what());
    }
    if (!rps.empty()) AdicionarTexto(ObterElementoRaiz(RemoverNamespaces(rps)));
  }
  FecharTag("Rps");
}

void TqbkGerarRegisterXmlNFSeiiBrasil::ObterNfsePorIndice(fb::engine::TqbkXPath& aSelecao, int aIndice) {
  // The selection runs first, so the size tested belongs to the fresh list. Index 1 is the first
  // note; 0 or a value past the end raises the error.
  if (!aSelecao.SelectNodes(ComandoNodeNfse()) || aIndice < 1 ||
      aIndice > static_cast<int>(aSelecao.GetNodeList().size()))
    throw CreateFmt<EqbkNFSeImpressaoException>("Não foi possível encontrar a NFSe nº %d na consulta", aIndice);
  const fb::xml::Node no = aSelecao.GetNodeList()[static_cast<std::size_t>(aIndice - 1)];
  AbrirTag("Nfse");
  AdicionarTexto(ElementoSemNamespaces(no));
  FecharTag("Nfse");
}

// ---- ObterLinkImpressaoNfse ----------------------------------------------------------------------

void TqbkObterLinkImpressaoiiBrasil::InternalExecute(TqbkCustomNFSe* aComponente) {
  try {
    std::string xml;
    Parametros().GetValueChecked("XML", true, xml, "");
    // The note may arrive escaped inside a SOAP reply; unescaping turns its tags into text that
    // valorTag can find.
    xml = DesescaparXml(xml);
    const std::string cnpj = valorTag("Cnpj", xml);
    const std::string numero = valorTag("NumeroNfse", xml);
    const std::string codigo = valorTag("CodigoVerificacao", xml);
    if (cnpj.empty() || numero.empty() || codigo.empty()) throw EqbkNFSeCheckParams(kErroLink);
    const std::string cidade = aComponente ? aComponente->GetCidade() : std::string();
    // The last two characters of the city name are dropped and the rest is lowered: "ExemploSP"
    // gives "exemplo".
    const std::string nome = fb::lower(cidade.size() > 2 ? cidade.substr(0, cidade.size() - 2) : std::string());
    // The CNPJ is used twice, as folder and in the file name. Note 57 with CNPJ 12345678000199 and
    // code AB12 ends in 57_12345678000199_AB12.pdf.
    SetResponse("https://" + nome + "." + kHostImpressao +
                fb::formatMessage("/prestadores/%s/nfse_pdf/%s_%s_%s.pdf", CodificarUrl(cnpj), CodificarUrl(numero),
                                  CodificarUrl(cnpj), CodificarUrl(codigo)));
  } catch (...) {
    // VerificarExcecao sees the failure first; if it returns, the original exception goes on to
    // the caller.
    VerificarExcecao(std::current_exception());
    throw;
  }
}

// ---- GerarXMLPorTX2_ViaProxy ---------------------------------------------------------------------

void TqbkGerarXMLPorTX2_ProxyNFSeiiBrasil::LerArquivoTx2(TqbkCustomNFSe* aComponente) {
  // A TX2 given as text is counted too, its commands as the TX2 reader takes them.
  if (blumenau::ContarInclusoesRps(Parametros().GetValue("ArquivoTX2")) > 1) indisponivel(kMensagemLote);
  // Reached with a count of zero or one; an input without the command is left to the inherited
  // reader.
  TqbkGerarXMLPorTX2_ProxyNFSeAbrasf22::LerArquivoTx2(aComponente);
}

// ---- EnviarSincrono_ViaProxy ---------------------------------------------------------------------

void TqbkEnviarSincrono_ProxyNFSeiiBrasil::InternalExecute(TqbkCustomNFSe* aComponente) {
  // The password first: without it nothing is checked, built or sent.
  TqbkUtilsiiBrasil::ObterSenha(Parametros().GetValue("Extras"));
  // Calls the 1.x proxy by name, skipping the 2.2 override in between.
  TqbkEnviarSincrono_ProxyNFSeAbrasf::InternalExecute(aComponente);
}

std::string TqbkEnviarSincrono_ProxyNFSeiiBrasil::PrepararXmlEnvio(TqbkCustomNFSe* aComponente, const std::string& aXml) {
  // The message is checked before its integrity element goes in: the element is outside the
  // schema the check reads.
  std::string xml = ValidarXmlLote(aComponente, aXml);
  // Read again because InternalExecute only tests that the password exists and does not store it.
  const std::string senha = TqbkUtilsiiBrasil::ObterSenha(Parametros().GetValue("Extras"));
  xml = TqbkUtilsiiBrasil::InserirIntegridade(senha, xml, "GerarNfseEnvio");
  // Escaping must follow the insertion: once escaped, the closing GerarNfseEnvio tag could no
  // longer be found and no integrity element would go in.
  if (aComponente->GetConfiguracoesWebService().EscaparXml) xml = TqbkCustomNFSe::EscaparXml(xml);
  return EnveloparWSDL(aComponente, xml);
}

// ---- ConsultarNFSePorRPS_ViaProxy ----------------------------------------------------------------

void TqbkConsultarNFSePorRPS_ProxyNFSeiiBrasil::InternalExecute(TqbkCustomNFSe* aComponente) {
  // The inner command reads the password from its own parameters, so they must be filled before
  // the inherited proxy runs it.
  aComponente->ObterComando("ConsultarNFSePorRPS")->Parametros().SetValue("Extras", Parametros().GetValue("Extras"));
  TqbkConsultarNFSePorRPS_ProxyNFSeAbrasf::InternalExecute(aComponente);
}

// ---- refusals ------------------------------------------------------------------------------------

void TqbkEnviar_ProxyNFSeiiBrasil::InternalExecute(TqbkCustomNFSe*) {
  // The asynchronous send has its own exception type, so callers can tell it from the other
  // refused operations.
  throw EqbkNFSeEnvioAssincronoInexistente("Envio Assíncrono de NFS-e não disponível para este padrão.");
}

void TqbkConsultarLote_ProxyNFSeiiBrasil::InternalExecute(TqbkCustomNFSe*) {
  indisponivel("Essa operação não é suportada para esta cidade.");
}

void TqbkConsultarNota_ProxyNFSeiiBrasil::InternalExecute(TqbkCustomNFSe*) {
  indisponivel("Essa operação não é suportada para esta cidade.");
}

void TqbkCancelarNota_ProxyNFSeiiBrasil::InternalExecute(TqbkCustomNFSe*) {
  indisponivel(
      "O cancelamento por WebService não está disponível para esse padrão. Faça o cancelamento da nota pelo portal da "
      "prefeitura.");
}

}  // namespace fb::nfse::iibrasil
