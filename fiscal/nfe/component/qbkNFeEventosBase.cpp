/*
 * Turns event and query data into NF-e requests and exchanges them with the tax authority's
 * services; a derived class supplies the event type. Signing is an earlier, separate step:
 * AssinarEvento returns signed events, and the two batch sends refuse a request that carries no
 * signature. A send fills a template by position, checks the result against its schema, logs it,
 * wraps it in a SOAP envelope and posts it to an address from the servers INI. The methods share
 * the public settings fields, so these must be filled before a call: version, UF, UFWS and
 * operation mode decide which template and address are used.
 */
#include "fiscal/nfe/component/qbkNFeEventosBase.h"

#include <exception>
#include <filesystem>
#include <system_error>

#include "common/Encoding.h"
#include "common/Format.h"
#include "common/Paths.h"
#include "common/Text.h"
#include "fiscal/nfe/base/qbkNFeException.h"
#include "fiscal/nfe/base/qbkNFeUtils.h"
#include "fiscal/nfe/component/qbkNFeEventosUtils.h"
#include "fiscal/nfe/component/qbkNFeTemplates.h"

namespace fb::nfe {
namespace fs = std::filesystem;

namespace {

int contarMarcadores(const std::string& modelo) {
  int n = 0;
  // Stepping by 2 moves past the marker just counted. Other formats such as "%2.2d" are not
  // counted, so an envelope's placeholders must be plain "%s".
  for (std::size_t p = modelo.find("%s"); p != std::string::npos; p = modelo.find("%s", p + 2)) ++n;
  return n;
}

// An envelope with one placeholder takes the body alone; with two, the code and the body.
std::string preencherEnvelope(const std::string& modelo, const std::string& codigo, const std::string& corpo) {
  return contarMarcadores(modelo) < 2 ? fb::formatMessage(modelo, corpo) : fb::formatMessage(modelo, codigo, corpo);
}

// Removes pairs of blanks until no two blanks follow each other.
std::string semBrancosDuplos(std::string s) {
  while (s.find("  ") != std::string::npos) s = fb::replaceAll(s, "  ", "");
  return s;
}

// Replaces velho wherever it occurs, ignoring case. The search resumes after the replaced text and
// novo goes straight to the output, so a novo that contains velho is not replaced again.
std::string substituirSemCaixa(const std::string& texto, const std::string& velho, const std::string& novo) {
  // An empty velho would not move pos forward after a match, and the loop could not end.
  if (velho.empty()) return texto;
  std::string out;
  std::size_t pos = 0;
  for (auto p = fb::ifind(texto, velho, pos); p != std::string::npos; p = fb::ifind(texto, velho, pos)) {
    out += texto.substr(pos, p - pos) + novo;
    pos = p + velho.size();
  }
  return out + texto.substr(pos);
}

}  // namespace

// The three objects are kept as references, not owned: they must outlive this one, and changes
// made to them elsewhere are seen here.
TqbkEventos::TqbkEventos(fb::platform::TqbkKarstX& karstX, TqbkEmailSettings& emailSettings,
                         fb::platform::TqbkKarstUtils& utils)
    : karstX_(karstX), emailSettings_(emailSettings), utils_(utils) {}

TqbkEventos::~TqbkEventos() = default;

// The code follows GetUF, while the address lookups use UFWS; the two can be set to different
// values.
std::string TqbkEventos::CodigoUF() const { return ObterCodigoUF(GetUF()); }

// ---- servers INI and addresses ---------------------------------------------------------------

fb::IniFile& TqbkEventos::ObterServidoresIni() {
  // Any environment other than akProducao uses the Hom file.
  const std::string nome = Ambiente == akProducao ? ArquivoServidoresProd : ArquivoServidoresHom;
  std::string caminho = nome;
  if (!nome.empty()) {
    fs::path p(fb::toPosixPath(nome));
    // A bare file name has no parent path, so "." is expanded instead. A name such as
    // "conf/serv.ini" has the folder "conf/" expanded and the file name added back afterwards.
    std::string pasta = utils_.ExpandirCaminho(p.parent_path().empty() ? std::string(".") : p.parent_path().string() + "/");
    if (!pasta.empty() && pasta.back() != '/') pasta += '/';
    caminho = pasta + p.filename().string();
  }
  // Checked on every call, even when the INI is already loaded, so a file removed meanwhile is
  // reported here.
  if (ArquivoExistenteNFe(caminho).empty())
    throw CreateFmt<EqbkFileNotFoundException>("O arquivo de servidores informado não existe: %s", DiretorioLogErro,
                                               caminho);
  // The loaded INI is reused while the path stays the same. A change of environment or file name
  // replaces the object, so a reference returned earlier must not be kept across such a change.
  if (!servidoresIni_ || caminhoServidoresIni_ != caminho) {
    servidoresIni_ = std::make_unique<fb::IniFile>(fb::resolveNoCase(caminho));
    caminhoServidoresIni_ = caminho;
  }
  return *servidoresIni_;
}

// Looks up a service address by its INI key and throws when the entry is missing or blank, so a
// caller gets a non-empty address or an exception.
std::string TqbkEventos::ObterUrlServidor(const std::string& chave) {
  auto& ini = ObterServidoresIni();
  // The two SVC modes have their own sections. In the other modes the section is named by UFWS,
  // which is "AN" after UsarAmbienteNacional.
  const std::string secao = ModoOperacao == moSVCAN ? "SVCAN" : ModoOperacao == moSVCRS ? "SVCRS" : UFWS;
  std::string url = fb::trim(ini.readString(secao, chave, ""));
  if (url.empty())
    throw CreateFmt<EqbkEventosAddressException>("Servidor para %s não definido no arquivo: %s", DiretorioLogErro, chave,
                                                 ini.fileName().string());
  return url;
}

// Answers whether the section in use has an address for the key, without the exception
// ObterUrlServidor would throw. In moEPEC it is false before the INI is opened, which makes
// EnviarEvento fall back to the service name it was given.
bool TqbkEventos::ServicoDefinido(const std::string& chave) {
  if (ModoOperacao == moEPEC) return false;
  auto& ini = ObterServidoresIni();
  const std::string secao = ModoOperacao == moSVCAN ? "SVCAN" : ModoOperacao == moSVCRS ? "SVCRS" : UFWS;
  return !fb::trim(ini.readString(secao, chave, "")).empty();
}

// ---- templates ----------------------------------------------------------------------------------

std::string TqbkEventos::ObterDiretorioTemplatesUF() { return DiretorioTemplates + GetUF() + "/"; }

// For vm50a and vm60 the text comes from TqbkNFeTemplates and the template folder is not
// consulted. For other versions it is read from disk.
std::string TqbkEventos::CarregarTemplate(const std::string& nome) {
  if (VersaoManual == vm50a || VersaoManual == vm60) return TqbkNFeTemplates::ObterTemplate(VersaoManual, GetUF(), nome);
  // A name that already points to an existing file wins over the UF folder. That folder is
  // DiretorioTemplates + UF + "/", joined without a separator, so DiretorioTemplates must end in
  // one: "t/" and "SP" give "t/SP/".
  std::string arquivo = !ArquivoExistenteNFe(nome).empty() ? nome : utils_.ExpandirCaminho(ObterDiretorioTemplatesUF()) + nome;
  return TqbkEventosXMLUtils::CarregarArquivoTemplate(utils_, arquivo, DiretorioLogErro);
}

// ---- envelopes ----------------------------------------------------------------------------------

std::string TqbkEventos::MontarEnvelopeEvento(const std::string& corpo) {
  return preencherEnvelope(CarregarTemplate("envio.soap"), CodigoUF(), corpo);
}

std::string TqbkEventos::MontarEnvelopeConsultaNF(const std::string& corpo) {
  // The state code comes from the first two digits of the note's access key, not from the
  // configured UF, since the note may belong to another state. With an empty key the code is empty
  // too, as substr(0, 2) accepts empty text.
  std::string ch = TqbkEventosXMLUtils::ObterConteudoTag("chNFe", corpo);
  return preencherEnvelope(CarregarTemplate("pedido_consultanf.soap"), ch.substr(0, 2), corpo);
}

std::string TqbkEventos::MontarEnvelopeConsultaDest(const std::string& corpo) {
  return preencherEnvelope(CarregarTemplate("consulta_dest.soap"), CodigoUF(), corpo);
}

// Fills in the body alone, with no state code. ConsultarDFe and DistribuicaoDFeInteresse both use
// this envelope.
std::string TqbkEventos::MontarEnvelopeConsultaDFe(const std::string& corpo) {
  return fb::formatMessage(CarregarTemplate("consulta_dfe.soap"), corpo);
}

std::string TqbkEventos::MontarEnvelopeDownloadNFe(const std::string& corpo) {
  return preencherEnvelope(CarregarTemplate("evento_downloadNFe.soap"), CodigoUF(), corpo);
}

// ---- schema check -------------------------------------------------------------------------------

std::string TqbkEventos::ValidarXML(const std::string& comando) {
  std::string pasta = utils_.ExpandirCaminho(DiretorioEsquemas);
  if (!pasta.empty() && pasta.back() != '/') pasta += '/';
  const fs::path mapa = fb::resolveNoCase(pasta + "Mapping.txt");
  // Mapping.txt is read as an INI: the section ValidarXML maps a command, such as CONSULTANF, to
  // an XSD path relative to the schema folder. The method returns that path and validates nothing
  // itself.
  if (ArquivoExistenteNFe(mapa.string()).empty())
    throw CreateFmt<EqbkEventoFileNotFoundException>("Arquivo %s utilizado na validação de esquema, não foi encontrado",
                                                     DiretorioLogErro, pasta + "Mapping.txt");
  fb::IniFile ini(mapa);
  std::string xsd = fb::trim(ini.readString("ValidarXML", comando, ""));
  if (xsd.empty())
    throw CreateFmt<EqbkEventoCheckParams>("Não foi encontrado mapeamento de XSD para o comando %s ", DiretorioLogErro,
                                           comando);
  return pasta + fb::toPosixPath(xsd);
}

// The XSD lookup stays outside the try block, so a missing mapping keeps its own exception type
// and is not reported as a schema failure.
void TqbkEventos::ValidarEsquema(const std::string& xml, const std::string& comando) {
  const std::string xsd = ValidarXML(comando);
  try {
    utils_.ValidarPorXsd(xml, GetNamespace(), xsd);
  } catch (const std::exception& e) {
    throw EqbkSchemaValidationException(e.what(), DiretorioLogErro);
  }
}

void TqbkEventos::VerificarCertificado() {
  try {
    karstX_.VerificarCertificado();
  } catch (const std::exception& e) {
    // Whatever the platform throws is turned into one exception type, so callers can tell a
    // certificate problem from a signing or schema one.
    throw EqbkCertStoreException(e.what(), DiretorioLogErro);
  }
}

void TqbkEventos::ValidarXmlEnvio(const std::string& xml, const std::string& comando) {
  VerificarCertificado();
  // A plain text search for the opening tag: it must appear exactly like this, without a prefix or
  // further attributes. It shows that a signature is present, not that it matches the content.
  if (xml.find("<Signature xmlns=\"http://www.w3.org/2000/09/xmldsig#\">") == std::string::npos)
    throw EqbkEventoInvalidSigner("A nota não possui assinatura", DiretorioLogErro);
  ValidarEsquema(xml, comando);
}

// ---- signing ------------------------------------------------------------------------------------

std::string TqbkEventos::ObterIdEvento(const std::string& xml) {
  const std::string marca = "<infEvento Id=";
  auto p = xml.find(marca);
  // Besides a missing tag, this catches text that ends right after the marker, where the substr
  // below would start past the end and throw std::out_of_range.
  if (p == std::string::npos || p + marca.size() + 1 > xml.size())
    throw EqbkEventosException("Campo \"Id\" não encontrado para nota fiscal", DiretorioLogErro);
  // The +1 skips the opening quote. The length 54 is "ID" (2) + event type (6) + access key (44) +
  // sequence (2), the layout GerarIdEvento writes; "#" makes it a reference to that element.
  return "#" + xml.substr(p + marca.size() + 1, 54);
}

int TqbkEventos::ContarEventos(const std::string& xml) { return TqbkEventosXMLUtils::ContarEventos(utils_, xml); }

std::string TqbkEventos::ObterEvento(int indice, const std::string& xml) {
  return TqbkEventosXMLUtils::ObterEvento(utils_, indice, xml);
}

std::string TqbkEventos::ObterTemplateAssinatura(const std::string& evento) {
  // The wrapper has a second placeholder (as the note's has): it gets the empty text.
  return fb::formatMessage(CarregarTemplate("assinarEvento.xml"), fb::replaceAll(evento, "º", "o"), "");
}

// Drops paired blanks inside KeyInfo and SignatureValue, leaving the rest of the document as it
// is. A tag that is absent or empty is skipped.
std::string TqbkEventos::AjustarAssinatura(const std::string& assinado) {
  std::string s = assinado;
  for (const std::string tag : {"KeyInfo", "SignatureValue"}) {
    std::string velho = TqbkEventosXMLUtils::ObterConteudoTag(tag, s);
    if (velho.empty()) continue;
    std::string novo = semBrancosDuplos(velho);
    if (novo != velho) s = substituirSemCaixa(s, velho, novo);
  }
  return s;
}

// Prepares a signed event for joining with others: an XML declaration is allowed only at the start
// of a document, so one left in the middle of a batch would make it malformed.
std::string TqbkEventos::RemoverDeclaracaoXml(const std::string& assinado) {
  std::string s = AjustarAssinatura(assinado);
  auto d = s.find("<?xml version=\"1.0\"?>");
  // 21 is the length of the declaration searched for above; a declaration that also names an
  // encoding does not match and stays.
  if (d != std::string::npos) s.erase(d, 21);
  return fb::replaceAll(s, "\r\n", "");
}

// Signs the events in xml one by one and returns them joined in their order, without a common
// root. The result is meant to be placed in a batch template; it is empty when no event is found.
std::string TqbkEventos::AssinarEvento(const std::string& xml) {
  VerificarCertificado();
  if (xml.empty())
    throw EqbkEventoCheckParams("Não foi possível Assinar o evento, o arquivo informado está vazio", DiretorioLogErro);
  if (!utils_.XmlValido(xml))
    throw EqbkEventoCheckParams("Não foi possível Assinar o evento, o arquivo ou seu conteúdo está inválido.",
                                DiretorioLogErro);
  std::string resultado;
  const int total = ContarEventos(xml);
  for (int i = 0; i < total; ++i) {
    std::string evento = ObterEvento(i, xml);
    if (evento.empty()) continue;
    // The event is prepared and wrapped before signing, because a later change to the signed
    // element would invalidate its digest.
    std::string doc = ObterTemplateAssinatura(utils_.PrepararXml(evento));
    // The signer settings belong to the shared platform object, and voiding sets them to
    // "infInut", so the element is set again before signing.
    karstX_.SignerSettings().ElementoAssinar = "infEvento";
    std::string id = TqbkNFeXmlUtils::ObterIdXml(doc, DiretorioLogErro);
    std::string assinado;
    try {
      assinado = karstX_.AssinarXml(doc, id);
    } catch (const std::exception& e) {
      throw EqbkSignatureException(e.what(), DiretorioLogErro);
    }
    resultado += RemoverDeclaracaoXml(assinado);
  }
  return resultado;
}

// ---- sending ------------------------------------------------------------------------------------

std::string TqbkEventos::Caminho(const std::string& path) const { return CaminhoWsdlNFe(GetNamespace(), path); }

std::string TqbkEventos::Chamar(const std::string& url, const std::string& envelope, const std::string& acao,
                                const std::string& resultado, const std::string& ns, bool repetir404) {
  try {
    return karstX_.ChamarServico(url, envelope, acao, resultado, ns);
  } catch (const std::exception& e) {
    // Without repetir404, or with another kind of failure, the original exception goes on
    // unchanged. The second call below is outside the try block, so its failure reaches the caller
    // as it is.
    if (!repetir404 || std::string(e.what()).find("Not Found (404)") == std::string::npos) throw;
  }
  return karstX_.ChamarServico(url, envelope, acao, resultado, ns);
}

// Despite its name, this sends the event and returns the answer. The batch sends go through it, so
// a derived class can override it to choose another service.
std::string TqbkEventos::GetNomeServicoEvento(const std::string& corpo) { return EnviarEvento(corpo, "nfeRecepcaoEvento"); }

std::string TqbkEventos::EnviarEvento(const std::string& corpo, const std::string& servico) {
  const std::string envelope = MontarEnvelopeEvento(corpo);
  std::string chave, padraoNs, acao;
  // In vm60 the servico argument is not used. Older versions prefer the nfeRecepcaoEvento3 entry
  // when the INI has one, and otherwise look up servico.
  if (VersaoManual == vm60) {
    chave = "nfeRecepcaoEvento4";
    padraoNs = Caminho("/nfe/wsdl/NFeRecepcaoEvento4");
    acao = Caminho("/nfe/wsdl/NFeRecepcaoEvento4/NFeRecepcaoEvento4");
  } else {
    chave = ServicoDefinido("nfeRecepcaoEvento3") ? "nfeRecepcaoEvento3" : servico;
    padraoNs = Caminho("/nfe/wsdl/RecepcaoEvento");
    acao = Caminho("/nfe/wsdl/RecepcaoEvento/nfeRecepcaoEvento");
  }
  // A TargetNamespaceCCe entry in the UFWS section replaces the default namespace; the SOAP action
  // is not affected by it.
  std::string ns = fb::trim(ObterServidoresIni().readString(UFWS, "TargetNamespaceCCe", ""));
  if (ns.empty()) ns = padraoNs;
  const std::string url = ObterUrlServidor(chave);
  return Chamar(url, envelope, acao, "nfeRecepcaoEventoResult", ns, true);
}

std::string TqbkEventos::ConsultarNF(const std::string& pedido) {
  return Chamar(ObterUrlServidor("NfeConsulta2"), MontarEnvelopeConsultaNF(pedido),
                Caminho("/nfe/wsdl/NfeConsulta2/nfeConsultaNF2"), "nfeConsultaNF2Result", Caminho("/nfe/wsdl/NfeConsulta2"),
                false);
}

std::string TqbkEventos::ConsultarNFeDest(const std::string& pedido) {
  return Chamar(ObterUrlServidor("nfeConsultaNFDest"), MontarEnvelopeConsultaDest(pedido),
                Caminho("/nfe/wsdl/NfeConsultaDest/nfeConsultaNFDest"), "nfeConsultaNFDestResult",
                Caminho("/nfe/wsdl/NfeConsultaDest"), false);
}

// Differs from DistribuicaoDFeInteresse in the INI key and the SOAP action; envelope, result
// element and namespace are the same.
std::string TqbkEventos::ConsultarDFe(const std::string& pedido) {
  return Chamar(ObterUrlServidor("nfeConsultaDFe"), MontarEnvelopeConsultaDFe(pedido),
                Caminho("/nfe/wsdl/NFeDistribuicaoDFe"), "nfeDistDFeInteresseResult",
                Caminho("/nfe/wsdl/NFeDistribuicaoDFe"), false);
}

std::string TqbkEventos::DistribuicaoDFeInteresse(const std::string& pedido) {
  return Chamar(ObterUrlServidor("nfeDistDFeInteresse"), MontarEnvelopeConsultaDFe(pedido),
                Caminho("/nfe/wsdl/NFeDistribuicaoDFe/nfeDistDFeInteresse"), "nfeDistDFeInteresseResult",
                Caminho("/nfe/wsdl/NFeDistribuicaoDFe"), false);
}

// Sends signed events as one batch and returns the answer without its SOAP envelope. Steps run in
// a fixed order: build, validate, log the request, send, log the answer.
std::string TqbkEventos::EnviarLoteEvento(const std::string& lote, const std::string& nomeTemplate,
                                          const std::string& comando, const std::string& xml,
                                          const std::string& tipoEnvio, const std::string& tipoRetorno) {
  if (utils_.RemoverAcentosPadrao(lote) != lote)
    throw CreateFmt<EqbkEventoCheckParams>("Numero do Lote não pode conter acento: %s", DiretorioLogErro, lote);
  const std::string tEnvio = tipoEnvio.empty() ? "env-lot" : tipoEnvio;
  const std::string tRetorno = tipoRetorno.empty() ? "rec" : tipoRetorno;
  const std::string pedido =
      TqbkEventosXMLUtils::ObterElementoRaiz(utils_, fb::formatMessage(CarregarTemplate(nomeTemplate), lote, xml));
  // Validation comes before the log, so a rejected request leaves no request log. The log comes
  // before the send, so the request stays on record if the call fails.
  ValidarXmlEnvio(pedido, comando);
  utils_.SalvarLog(pedido, tEnvio, DiretorioLog, utils_.NomearLog(tEnvio, lote), lote);
  const std::string resposta = TqbkEventosXMLUtils::RemoverEnvelopeSoap(utils_, GetNomeServicoEvento(utils_.PrepararXml(pedido)));
  utils_.SalvarLog(resposta, tRetorno, DiretorioLog, "", lote);
  return resposta;
}

// Follows the same steps as EnviarLoteEvento with a fixed template and command, but names its logs
// by the note's access key instead of the batch number.
std::string TqbkEventos::EnviarCancelamento(const std::string& lote, const std::string& chave, const std::string& xml,
                                            const std::string& tipoEnvio, const std::string& tipoRetorno) {
  try {
    if (utils_.RemoverAcentosPadrao(lote) != lote)
      throw CreateFmt<EqbkEventoCheckParams>("Numero do Lote não pode conter acento: %s", DiretorioLogErro, lote);
    const std::string tEnvio = tipoEnvio.empty() ? "caneve-env" : tipoEnvio;
    const std::string tRetorno = tipoRetorno.empty() ? "caneve-ret" : tipoRetorno;
    const std::string pedido = TqbkEventosXMLUtils::ObterElementoRaiz(
        utils_, fb::formatMessage(CarregarTemplate("evento_enviocancelar.xml"), lote, xml));
    ValidarXmlEnvio(pedido, "ENVIOCANCEVENTO");
    utils_.SalvarLog(pedido, tEnvio, DiretorioLog, utils_.NomearLog(tEnvio, chave), chave);
    const std::string resposta =
        TqbkEventosXMLUtils::RemoverEnvelopeSoap(utils_, GetNomeServicoEvento(utils_.PrepararXml(pedido)));
    utils_.SalvarLog(resposta, tRetorno, DiretorioLog, "", chave);
    return resposta;
  } catch (const std::exception& e) {
    // The first exception stays nested in the new one, so a caller can still reach its type with
    // std::rethrow_if_nested.
    std::throw_with_nested(
        EqbkNFeException(std::string("Erro ao cancelar NF-e por evento: ") + e.what(), DiretorioLogErro));
  }
}

// ---- queries ------------------------------------------------------------------------------------

std::string TqbkEventos::ConsultarSituacao(const std::string& chave) {
  if (utils_.RemoverAcentosPadrao(chave) != chave)
    throw CreateFmt<EqbkEventoCheckParams>("ID da Nota não pode conter acentos: %s", DiretorioLogErro, chave);
  // The trim serves this test alone; a key with blanks around it goes into the request as given.
  if (fb::trim(chave).empty()) throw EqbkEventoCheckParams("Favor Informar Chave da NFe.", DiretorioLogErro);
  const std::string pedido = TqbkEventosXMLUtils::ObterElementoRaiz(
      utils_, fb::formatMessage(CarregarTemplate("pedido_consultanf.xml"), TpAmb(), chave));
  // The query is not signed, so only the schema is checked here, not the certificate or signature
  // as in ValidarXmlEnvio.
  ValidarEsquema(pedido, "CONSULTANF");
  utils_.SalvarLog(pedido, "ped-sit", DiretorioLog, "", chave);
  const std::string nome = utils_.NomearLog("sit", chave);
  std::string resposta = ConsultarNF(pedido);
  utils_.SalvarLog(resposta, "sit", DiretorioLog, nome, chave);
  return resposta;
}

bool TqbkEventos::ValidarTamanhoLote(const std::string& texto, int limiteKB) {
  // Counts 1000 characters, not 1024 bytes, as one KB. With a limit of 512, a text of 512000 gives
  // 512.0 and passes, and 512500 gives 512.5 and throws. The result is therefore true or an
  // exception, not false.
  const double kb = static_cast<double>(fb::utf8Length(texto)) / 1000.0;
  if (kb > limiteKB)
    throw CreateFmt<EqbkEventoMaxSizeException>("O Lote do Evento possui %s KB ultrapassando o limite de %s KB.",
                                                DiretorioLogErro, fb::replaceAll(fb::formatNumber(kb), ".", ","),
                                                limiteKB);
  return true;
}

// ---- recipient XML ------------------------------------------------------------------------------

std::string TqbkEventos::GerarXMLDestinatario(const std::string& id, const std::string& logEnvio,
                                              const std::string& logRetorno, const std::string& arquivoSaida,
                                              const std::string& nomeTemplate) {
  // Both logs are required, since the recipient XML is put together from the request and the
  // answer; an empty template name selects the default.
  if (logRetorno.empty()) throw EqbkEventoCheckParams("Log de consulta não informado", DiretorioLogErro);
  if (logEnvio.empty()) throw EqbkEventoCheckParams("Log de envio do evento não informado", DiretorioLogErro);
  TqbkEventosXmlDestinatario x;
  x.SetTemplate(CarregarTemplate(nomeTemplate.empty() ? "envioxml_dest.xml" : nomeTemplate));
  x.SetId(id);
  x.SetDiretorioLog(DiretorioLog);
  x.SetDiretorioXmlDestinatario(DiretorioXmlDestinatario);
  x.SetLogEnvio(logEnvio);
  x.SetLogRetorno(logRetorno);
  x.SetArquivoSaida(arquivoSaida);
  x.DiretorioLogErro = DiretorioLogErro;
  return x.GerarXml(utils_);
}

std::string TqbkEventos::GerarIdEvento(const std::string& chave, int sequencia) {
  // "%2.2d" pads the sequence to two digits, so 1 becomes "01". A sequence above 99 would take
  // three digits and break the 54-character length ObterIdEvento relies on.
  return fb::formatMessage("ID%s%s%2.2d", GetTipoEvento(), chave, sequencia);
}

}  // namespace fb::nfe
