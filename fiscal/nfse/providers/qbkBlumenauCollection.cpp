/*
 * Adapts the ABRASF 1.x command set to a city service that takes one RPS per message and replies
 * synchronously. A TX2 run is checked for a single RPS and for the synchronous option, the
 * generated message gets its root declarations and one signature per RPS Id found, and the sending
 * proxy then moves the root into the service's namespace before it goes out. The order matters:
 * declarations come before signing, and the later change of root must keep the content's
 * namespaces as they were signed. Asynchronous sending and the lot and note queries throw at once.
 * The free routines near the top hold no state, so other providers can call them.
 */
#include "fiscal/nfse/providers/qbkBlumenauCollection.h"

#include <filesystem>
#include <regex>

#include "common/Text.h"
#include "common/xml/XmlDocument.h"
#include "fiscal/engine/KarstUtils.h"
#include "fiscal/engine/qbkNFSeXmlUtils.h"
#include "fiscal/nfse/NFSeEngine.h"

namespace fb::nfse::blumenau {

namespace {

const char* const kNaoSuportada = "Essa operação não é suportada para esta cidade.";
const char* const kXPathNumero = "//*[local-name()=\"Numero\"]";
// Matches an Rps only when the declaration is its direct child. An Rps nested inside the
// declaration, which carries just the identification, is left out, so one RPS does not yield two
// keys.
const char* const kXPathRpsDeclaracao = "//*[local-name()=\"Rps\"][*[local-name()=\"InfDeclaracaoPrestacaoServico\"]]";

// "Cnpj.xml" for a document of exactly 14 characters, else "Cpf.xml", filled with the component's
// CNPJ as it holds it (no adjustment by city); the fragments as they are loaded.
std::string BlocoDocumento(TqbkCustomNFSe* aComponente) {
  // The length is taken from the text as held, so punctuation counts: a CNPJ written with dots,
  // slash and dash has 18 characters and would select "Cpf.xml". Callers rely on the component
  // holding bare digits.
  const std::string& documento = aComponente->GetCNPJ();
  const std::string nome = documento.size() == 14 ? "Cnpj.xml" : "Cpf.xml";
  return TqbkCustomNFSe::PreencherTemplate(aComponente->LoadTemplate(nome), nome, documento);
}

std::string Modelo(TqbkCustomNFSe* aComponente, const std::string& aNome) {
  return TqbkCustomNFSe::RemoverQuebrasDeLinha(aComponente->LoadTemplate(aNome));
}

}  // namespace

// ---- routines the one-RPS providers share --------------------------------------------------------

bool EnvioSincronoPedido(const std::string& aExtras) {
  // Only the word "true" turns the option on: " True " passes after trimming, while "1" or an
  // empty value does not.
  std::string valor;
  LerParametroExtra(aExtras, "EnvioSincrono", false, valor);
  return fb::iequals(fb::trim(valor), "true");
}

// The argument is either the TX2 itself or the name of a file, told apart by the "formato=tx2"
// marker. Text without that marker is therefore treated as a path and normally counts zero.
int ContarInclusoesRps(const std::string& aArquivoOuTexto, const std::string& aComando) {
  std::string texto;
  if (fb::ifind(aArquivoOuTexto, "formato=tx2") != std::string::npos) {
    texto = aArquivoOuTexto;
  } else {
    // The error_code overload keeps the file test from throwing on a bad path; the text then stays
    // empty and the count is 0.
    std::error_code ec;
    const std::string caminho = fb::engine::resolvePath(aArquivoOuTexto);
    if (!caminho.empty() && std::filesystem::is_regular_file(caminho, ec)) texto = fb::engine::readTextFile(caminho);
  }
  // A command is a line of its own, as the TX2 reader takes it: the same word inside a value (a
  // description that mentions it) is no command.
  int quantos = 0;
  for (const std::string& linha : fb::engine::SplitLines(texto))
    if (fb::iequals(linha, aComando)) ++quantos;
  return quantos;
}

void RecusarTx2ComVariosRps(const std::string& aArquivoOuTexto, const std::string& aMensagem,
                            const std::string& aComando) {
  // Zero passes as well as one, so a file that is not found is not refused here; that is left to
  // whoever reads the TX2 next.
  if (ContarInclusoesRps(aArquivoOuTexto, aComando) > 1) throw EqbkNFSeException(aMensagem);
}

std::string TratarRespostaSincronaUmRps(const std::string& aResposta) {
  // A fault is part of the SOAP envelope, so it must be returned before the envelope is removed or
  // its text could be lost.
  if (fb::ifind(aResposta, "</faultstring>") != std::string::npos) return aResposta;
  std::string r = TqbkCustomNFSe::RemoverEnvelopeSoap(aResposta);
  // These two work on doubly escaped angle brackets that touch a parenthesis:
  // "(&amp;lt;abc&amp;gt;)" becomes "(abc)". The same brackets elsewhere are left as they are.
  r = fb::replaceAll(r, "(&amp;lt;", "(");
  r = fb::replaceAll(r, "&amp;gt;)", ")");
  // Each tag is replaced by itself, which looks idle but settles the case: "&lt;BR&gt;" becomes
  // "&lt;br&gt;". The three spellings are not merged into one.
  for (const char* br : {"&lt;br&gt;", "&lt;br /&gt;", "&lt;/br&gt;"}) r = SubstituirSemCaixa(r, br, br);
  return r;
}

// Rewrites the start tag by text rather than through a parser, so the rest of the message keeps
// its bytes. A root that already has a prefix does not match and is left alone.
std::string DeclararRaizGerarNfse(const std::string& aXml, bool aPrefixo) {
  // The declarations of the opening tag: the three the service wants, in its order, in place of
  // any of those names the generation wrote (a repeated attribute would leave the message
  // malformed).
  static const std::regex kAbertura(R"(<GerarNfseEnvio(\s[^>]*)?(/?)>)");
  // Only the default declaration and the xsd, xsi and sis ones are dropped. Other attributes
  // survive, for example Id="1" or a declaration of another prefix.
  static const std::regex kDeclaracao(R"re(\s+xmlns(:xsd|:xsi|:sis)?\s*=\s*("[^"]*"|'[^']*'))re");
  std::string declaracoes = std::string(" xmlns:xsd=\"") + kNamespaceXsd + "\" xmlns:xsi=\"" + kNamespaceXsi + "\" xmlns=\"" +
                            kNamespaceAbrasf2 + "\"";
  // The default declaration stays even with the prefix, because the children are written without
  // one and take their namespace from it.
  if (aPrefixo) declaracoes += std::string(" xmlns:sis=\"") + kNamespaceAbrasf2 + "\"";
  const std::string raiz = aPrefixo ? "<sis:GerarNfseEnvio" : "<GerarNfseEnvio";
  std::string r;
  auto inicio = aXml.cbegin();
  // Copies the text between matches unchanged and rebuilds each matched tag; with no match the
  // result equals the input.
  for (std::sregex_iterator it(aXml.begin(), aXml.end(), kAbertura), fim; it != fim; ++it) {
    const std::smatch& m = *it;
    r.append(inicio, m[0].first);
    r += raiz + declaracoes + std::regex_replace(m[1].str(), kDeclaracao, "") + m[2].str() + ">";
    inicio = m[0].second;
  }
  r.append(inicio, aXml.cend());
  // The end tag has to follow the renamed start tag. Without the prefix it already matches and
  // nothing is done.
  if (aPrefixo) r = fb::replaceAll(r, "</GerarNfseEnvio", "</sis:GerarNfseEnvio");
  return r;
}

// Moves only the root to another namespace. Unprefixed children inherit the root's default, so
// changing it alone would move them too; the old default is therefore written on each of them.
// Text that does not have the expected shape comes back unchanged.
std::string RaizNoNamespaceDoServico(const std::string& aXml, const std::string& aNamespaceServico) {
  // The groups are prefix, local name, attributes and the closing slash. The attributes are
  // matched lazily so that the slash of an empty element falls in its own group.
  static const std::regex kAbertura(R"(<(?:([A-Za-z_][\w.-]*):)?([A-Za-z_][\w.-]*)(\s[^>]*?)?(/?)>)");
  static const std::regex kPadrao(R"re(\sxmlns\s*=\s*("([^"]*)"|'([^']*)'))re");
  std::smatch raiz;
  // The root's start tag: the first one after the declaration, comments and instructions.
  std::size_t p = 0;
  while ((p = aXml.find('<', p)) != std::string::npos && p + 1 < aXml.size() && (aXml[p + 1] == '?' || aXml[p + 1] == '!'))
    ++p;
  if (p == std::string::npos) return aXml;
  const std::string resto = aXml.substr(p);
  // The match must begin exactly at the tag found above. An empty root such as "<a/>" has no
  // children to protect and is returned as it came.
  if (!std::regex_search(resto, raiz, kAbertura, std::regex_constants::match_continuous) || !raiz[4].str().empty())
    return aXml;
  const std::string prefixo = raiz[1].str(), nome = raiz[2].str(), atributos = raiz[3].str();
  std::smatch padrao;
  // The value is in group 2 for double quotes and group 3 for single quotes. When the root
  // declares no default this stays empty, and no child receives a declaration.
  const std::string conteudoNs =
      std::regex_search(atributos, padrao, kPadrao) ? (padrao[2].matched ? padrao[2].str() : padrao[3].str()) : std::string();
  const std::string declaracao = " xmlns=\"" + fb::xml::escapeText(aNamespaceServico) + "\"";
  // The root loses its prefix, its default declaration is replaced in place or added at the end,
  // and its other attributes stay. A declaration such as that of "sis" thus remains in scope for
  // the content.
  std::string r = aXml.substr(0, p) + "<" + nome +
                  (padrao.empty() ? atributos + declaracao : std::regex_replace(atributos, kPadrao, declaracao,
                                                                                 std::regex_constants::format_first_only)) +
                  ">";
  // Each child of the root without a prefix: the namespace of the content declared on it.
  const std::string fecho = "</" + (prefixo.empty() ? nome : prefixo + ":" + nome) + ">";
  // Searching from the end finds the root's own end tag even if an inner element has the same
  // name. The original prefix is still used here, as the source text is what is searched.
  const std::size_t fim = aXml.rfind(fecho);
  if (fim == std::string::npos) return aXml;
  std::size_t i = p + raiz[0].length();
  // Depth below the root: 0 means the next start tag is a direct child.
  int nivel = 0;
  while (i < fim) {
    const std::size_t lt = aXml.find('<', i);
    if (lt == std::string::npos || lt >= fim) break;
    r += aXml.substr(i, lt - i);
    std::size_t gt;
    // The added 2 lands on the final ">" of the terminator, so the whole section is copied as one
    // piece and markup inside it is not read as tags. When the terminator is absent, npos + 2
    // wraps round to 1, which the "gt < lt" test below catches.
    if (aXml.compare(lt, 4, "<!--") == 0) gt = aXml.find("-->", lt) + 2;
    else if (aXml.compare(lt, 9, "<![CDATA[") == 0) gt = aXml.find("]]>", lt) + 2;
    else gt = aXml.find('>', lt);
    if (gt == std::string::npos || gt < lt) return aXml;
    std::string tag = aXml.substr(lt, gt - lt + 1);
    const bool fechamento = tag.size() > 1 && tag[1] == '/';
    const bool marca = tag.size() > 1 && (tag[1] == '!' || tag[1] == '?');
    const bool vazio = !marca && tag.size() > 2 && tag[tag.size() - 2] == '/';
    if (!marca && !fechamento) {
      const std::string nomeFilho = tag.substr(1, tag.find_first_of(" \t\r\n/>", 1) - 1);
      // Deeper elements inherit from the child, so only depth 0 is touched. A child with a prefix
      // or with its own default declaration keeps what it has. For <Rps Id="1"> the name has 3
      // characters and the declaration goes in at position 4, before the blank.
      if (nivel == 0 && !conteudoNs.empty() && nomeFilho.find(':') == std::string::npos &&
          !std::regex_search(tag, kPadrao))
        tag.insert(1 + nomeFilho.size(), " xmlns=\"" + fb::xml::escapeText(conteudoNs) + "\"");
      // An empty element has no end tag to bring the depth back down, so it must not raise it.
      if (!vazio) ++nivel;
    } else if (fechamento) {
      --nivel;
    }
    r += tag;
    i = gt + 1;
  }
  // Adds what follows the last tag copied, the end tag without its prefix, and whatever came after
  // the root.
  return r + aXml.substr(i, fim - i) + "</" + nome + ">" + aXml.substr(fim + fecho.size());
}

// ---- the collection --------------------------------------------------------------------------------

TqbkLinhasColecao LinhasBlumenau() {
  return {
      {"EnviarLoteRPS", Comando<TqbkEnviarLoteRPSBlumenau>(), true},
      {"ConsultarNFSePorRPS", Comando<TqbkConsultarNFSePorRPSBlumenau>(), true},
      {"CancelarNFSe", Comando<TqbkCancelarNFSeBlumenau>(), true},
      {"ExtractEscapedContent", Comando<TqbkExtractEscapedContentBlumenau>(), true},
      {"GerarRegisterXml", Comando<TqbkGerarRegisterXmlNFSeBlumenau>(), true},
      {"RetornaStringQuebraDeLinha", Comando<TqbkRetornaStringQuebraDeLinhaBlumenau>(), true},
      {"GerarXMLPorTX2_ViaProxy", Comando<TqbkGerarXMLPorTX2_ProxyNFSeBlumenau>(), true},
      {"Enviar_ViaProxy", Comando<TqbkEnviar_ProxyNFSeBlumenau>(), true},
      {"EnviarSincrono_ViaProxy", Comando<TqbkEnviarSincrono_ProxyNFSeBlumenau>(), true},
      {"ConsultarLote_ViaProxy", Comando<TqbkConsultarLote_ProxyNFSeBlumenau>(), true},
      {"ConsultarNota_ViaProxy", Comando<TqbkConsultarNota_ProxyNFSeBlumenau>(), true},
      {"AssinarXML_ViaProxy", Comando<TqbkAssinarXMLBlumenau>(), true},
  };
}

void TqbkBlumenauCollection::RegisterItems() {
  // The base rows go in first, so that the rows added next can take the place of those with the
  // same alias.
  TqbkAbrasfCollection::RegisterItems();
  AdicionarLinhas(LinhasBlumenau());
}

// ---- EnviarLoteRPS ---------------------------------------------------------------------------------

std::string TqbkEnviarLoteRPSBlumenau::TratarXmlEntrada(TqbkCustomNFSe* aComponente, const std::string& aXml) {
  // The service takes no accents, whatever the component's RemoverAcentos says.
  return TqbkEnviarLoteRPSAbrasf::TratarXmlEntrada(aComponente, TratarCaracteres(aXml, true));
}

// Takes the first Numero of the unescaped message. If reading it raises an exception the
// identifier is empty, so a failure to name a log does not stop the send.
std::string TqbkEnviarLoteRPSBlumenau::ObterIdentificadorEnvio(const std::string& aXml) {
  std::string numero;
  try {
    LerValorXPath(TqbkCustomNFSe::DesescaparXml(aXml), kXPathNumero, numero);
  } catch (const std::exception&) {
    return {};
  }
  return numero;
}

std::string TqbkEnviarLoteRPSBlumenau::NormalizarRetornoEnvio(TqbkCustomNFSe*, const std::string& aResposta) {
  return aResposta;
}

// The first Numero of the reply stands where a lot protocol would be; GerarPonteirosRps uses the
// same path to decide whether a note was issued.
std::string TqbkEnviarLoteRPSBlumenau::RetornaXPathProtocolo() { return kXPathNumero; }

void TqbkEnviarLoteRPSBlumenau::GerarPonteirosRps(TqbkCustomNFSe*, const std::string& aRequisicao,
                                                  const std::string& aResposta) {
  // Drops the escaped carriage returns before parsing, so that they do not end up in the values
  // read.
  const std::string resposta = fb::replaceAll(aResposta, "&#xD;", "");
  std::string numero;
  if (!LerValorXPath(resposta, RetornaXPathProtocolo(), numero)) return;
  numero = fb::trim(numero);
  // Without a real number no pointer files are written. The test follows the trim, so " 0 " is
  // also taken as no number.
  if (numero.empty() || numero == "0") return;
  std::vector<std::string> chaves;
  // The keys come from the request, as the reply only serves to show that it was accepted.
  ObterChavesRps(aRequisicao, chaves);
  GerarArquivosPonteiro(GetArquivoLogEnvio(), chaves);
}

void TqbkEnviarLoteRPSBlumenau::ObterChavesRps(const std::string& aXml, std::vector<std::string>& aChaves) {
  // Only the outer Rps, the one holding the declaration, carries a whole RPS.
  ObterChavesRpsSelecionados(aXml, kXPathRpsDeclaracao, aChaves);
}

// ---- the query by RPS and the cancellation ---------------------------------------------------------

std::string TqbkConsultarNFSePorRPSBlumenau::MontarXMLEnvio(TqbkCustomNFSe* aComponente) {
  const std::string numero = Parametros().GetValue("NumeroRPS");
  const std::string serie = Parametros().GetValue("SerieRPS");
  const std::string tipo = Parametros().GetValue("TipoRPS");
  return ComoExcecaoNFSe([&] {
    const std::string nome = RetornaNomeArquivoTemplate();
    // The document fragment is filled first and then passed as one value of the outer template.
    // The values are positional, so their order must follow the template's.
    const std::string x = TqbkCustomNFSe::PreencherTemplate(Modelo(aComponente, nome), nome, numero, serie, tipo,
                                                            BlocoDocumento(aComponente), aComponente->GetInscricaoMunicipal());
    return EnveloparSoap(aComponente, TratarXmlEntrada(aComponente, x));
  });
}

std::string TqbkCancelarNFSeBlumenau::MontarXMLEnvio(TqbkCustomNFSe* aComponente) {
  std::string numero;
  // Read outside ComoExcecaoNFSe, so an exception raised for this parameter reaches the caller
  // without passing through that wrapper.
  Parametros().GetValueChecked("NumeroNFSe", true, numero, std::string());
  std::string ibge = Parametros().GetValue("CodigoMunicipioIBGE");
  std::string codigo = Parametros().GetValue("CodigoCancelamento");
  return ComoExcecaoNFSe([&] {
    // Only the literal "0" is changed; an empty code is passed on empty.
    if (codigo == "0") codigo = "2";
    if (ibge.empty()) ibge = aComponente->ObterCodigoIBGE();
    const std::string nome = "CancelarNfse.xml";
    const std::string pedido = TqbkCustomNFSe::PreencherTemplate(Modelo(aComponente, nome), nome, "C1", numero,
                                                                 BlocoDocumento(aComponente),
                                                                 aComponente->GetInscricaoMunicipal(), ibge, codigo);
    // The order is signed first and enveloped afterwards. Any edit to the signed element after
    // this call would invalidate its signature.
    return EnveloparSoap(aComponente, AssinarPedidoCancelamentoAbrasf22(aComponente, pedido));
  });
}

// ---- small commands ------------------------------------------------------------------------------

void TqbkExtractEscapedContentBlumenau::InternalExecute(TqbkCustomNFSe* aComponente) {
  // Calls the root class by name, which skips the extraction done by the ABRASF parent.
  TqbkCollectionItem::InternalExecute(aComponente);
  std::string xml;
  Parametros().GetValueChecked("XML", true, xml, std::string());
  SetResponse(xml);
}

// The backslashes are doubled so that the marker is visible text and not real white space.
std::string TqbkRetornaStringQuebraDeLinhaBlumenau::RetornaQuebraDeLinhaPadrao() { return "\\s\\n"; }

std::string TqbkGerarRegisterXmlNFSeBlumenau::ComandoNodeRps() {
  return "//*[local-name()=\"Rps\"]//*[local-name()=\"InfDeclaracaoPrestacaoServico\"]";
}

// The selection and the index are ignored: with one RPS per send, the logged RPS belongs to
// whichever note is being written.
void TqbkGerarRegisterXmlNFSeBlumenau::ObterChaveRps(TqbkCustomNFSe*, fb::engine::TqbkXPath&, int,
                                                     const std::string& aRpsLogEnvio) {
  AbrirTag("Rps");
  if (!aRpsLogEnvio.empty()) AdicionarTexto(ObterElementoRaiz(RemoverNamespaces(aRpsLogEnvio)));
  FecharTag("Rps");
}

// ---- the TX2 generation ----------------------------------------------------------------------------

void TqbkGerarXMLPorTX2_ProxyNFSeBlumenau::InternalExecute(TqbkCustomNFSe* aComponente) {
  // This virtual call already refuses a TX2 with several RPS, so that refusal comes before the one
  // for a missing synchronous option.
  LerArquivoTx2(aComponente);
  // Asked before anything is generated, so a refused run reads no mapping file.
  if (!EnvioSincronoPedido(Parametros().GetValue("Extras")))
    throw EqbkNFSeOperacaoIndisponivelException(MensagemAssincrono());
  // Must be set before the base runs, since the base does the generation.
  SetArquivoMappingChamada(kMappingEnvioSincrono);
  TqbkGerarXMLPorTX2_ProxyNFSeAbrasf::InternalExecute(aComponente);
}

void TqbkGerarXMLPorTX2_ProxyNFSeBlumenau::LerArquivoTx2(TqbkCustomNFSe* aComponente) {
  // The base reads first, because the check below works on what GetArquivoTx2 holds afterwards.
  TqbkGerarXMLPorTX2_ProxyNFSeAbrasf::LerArquivoTx2(aComponente);
  RecusarTx2ComVariosRps(GetArquivoTx2(), MensagemLote());
}

std::string TqbkGerarXMLPorTX2_ProxyNFSeBlumenau::MensagemLote() { return "Padrão Blumenau não aceita inclusão em lote."; }

std::string TqbkGerarXMLPorTX2_ProxyNFSeBlumenau::MensagemAssincrono() {
  return "Geração de XML Assíncrono não disponível para o padrão Blumenau.";
}

void TqbkGerarXMLPorTX2_ProxyNFSeBlumenau::SubstituirDelimitadorLinha(TqbkCustomNFSe* aComponente, std::string& aXml) {
  // Names the non-proxy generator directly, so the proxy parent's version of this step is
  // bypassed.
  TqbkGerarXMLPorTX2_Abrasf::SubstituirDelimitadorLinha(aComponente, aXml);
}

// ---- the proxies ---------------------------------------------------------------------------------

void TqbkEnviar_ProxyNFSeBlumenau::InternalExecute(TqbkCustomNFSe*) {
  // Replaces the whole send, so neither the parameters nor the component are looked at. The
  // carriage return splits the message into two lines.
  throw EqbkNFSeOperacaoIndisponivelException("Envio Assíncrono não disponível.\rUse o serviço de Envio Síncrono.");
}

std::string TqbkEnviarSincrono_ProxyNFSeBlumenau::RetornaNomeArquivoTemplate() { return "RecepcionarRpsSincrono.xml"; }

std::string TqbkEnviarSincrono_ProxyNFSeBlumenau::EnveloparWSDL(TqbkCustomNFSe* aComponente, const std::string& aXml) {
  // The service's description declares GerarNfse's parameter GerarNfseEnvio in its own namespace
  // (elementFormDefault qualified), typed by the ABRASF message: only the content is ABRASF's.
  return TqbkEnviarSincrono_ProxyNFSeAbrasf::EnveloparWSDL(aComponente,
                                                           RaizNoNamespaceDoServico(aXml, kNamespaceServicoBlumenau));
}

std::string TqbkEnviarSincrono_ProxyNFSeBlumenau::TratarRespostaSincrona(TqbkCustomNFSe*, const std::string& aResposta) {
  return TratarRespostaSincronaUmRps(aResposta);
}

void TqbkConsultarLote_ProxyNFSeBlumenau::InternalExecute(TqbkCustomNFSe*) {
  throw EqbkNFSeOperacaoIndisponivelException(kNaoSuportada);
}

void TqbkConsultarNota_ProxyNFSeBlumenau::InternalExecute(TqbkCustomNFSe*) {
  throw EqbkNFSeOperacaoIndisponivelException(kNaoSuportada);
}

// ---- the signer ----------------------------------------------------------------------------------

void TqbkAssinarXMLBlumenau::InternalExecute(TqbkCustomNFSe* aComponente) {
  TqbkCollectionItem::InternalExecute(aComponente);
  std::string xml;
  // Stands before the try, so an exception from this check keeps its own type; only failures of
  // the signing are converted below.
  Parametros().GetValueChecked("XML", true, xml, std::string());
  try {
    AssinarXmlLote(xml, aComponente);
    SetResponse(xml);
  } catch (const EqbkNFSeSignatureException&) {
    throw;
  } catch (const std::exception& e) {
    throw EqbkNFSeSignatureException(e.what());
  }
}

void TqbkAssinarXMLBlumenau::ConfigurarAssinador(TqbkQuoin* aAssinador, TqbkCustomNFSe* aComponente) {
  TqbkAssinarXMLAbrasf22::ConfigurarAssinador(aAssinador, aComponente);
  // Set after the base's configuration so that these two values replace whatever it chose.
  aAssinador->ModoAssinatura2 = 3;
  aAssinador->ModoAssinatura = 0;
}

void TqbkAssinarXMLBlumenau::AssinarXmlLote(std::string& aXml, TqbkCustomNFSe* aComponente) {
  std::unique_ptr<TqbkQuoin> assinador = CriarAssinador();
  ConfigurarAssinador(assinador.get(), aComponente);
  // Comes after ConfigurarAssinador, so accents are kept even if the configuration asked for their
  // removal.
  assinador->RemoverAcentos = false;
  std::string xml = CorrigirXml(aComponente, aXml);
  const TConfiguracoesWebService& w = aComponente->GetConfiguracoesWebService();
  // With RPS signing off the corrected message is returned at once, without signatures and without
  // the root declarations of PrepararRaiz.
  if (!w.GerarAssinaturaRps) {
    aXml = xml;
    return;
  }
  assinador->TipoNo = RetornaTipoNoRps();
  // Runs before the Ids are collected, so the list matches the message this step returns.
  if (w.IdRpsAutomatico) xml = assinador->AssinarRpsComplementar(aComponente, xml);
  std::vector<std::string> ids;
  aComponente->ObterIdsRps(xml, ids, RetornaXPathIdRps());
  // The declarations must be in place before signing: namespaces in scope on the root can enter
  // the canonical form of the signed element, and adding them later would change its digest.
  xml = PrepararRaiz(aComponente, xml);
  // With no Ids there is nothing to sign, and the message goes back with only its root prepared.
  if (!ids.empty()) xml = assinador->AssinarVarios(xml, ids);
  aXml = xml;
}

std::string TqbkAssinarXMLBlumenau::PrepararRaiz(TqbkCustomNFSe* aComponente, const std::string& aXml) {
  // A city without the key gets "0" and so the unprefixed root; only the exact value "1" selects
  // "sis".
  return DeclararRaizGerarNfse(aXml, LerChaveCidade(aComponente, "UsarPrefixo", "0") == "1");
}

}  // namespace fb::nfse::blumenau
