/*
 * Builds, signs and sends CT-e events: the EPEC contingency, the cancellation and the correction
 * letter. Configurar supplies the settings that the other methods read, so it comes first. An
 * event then takes one path: MontarXMLEvento fills the template, AssinarEvento signs it,
 * EnviarAoServico posts it in an envelope and the event's answer is extracted from the reply.
 * Cancellation and letter run this path in one call, while the EPEC is built, signed and sent by
 * three. GerarXMLEventoDestinatario joins request and reply into the recipients' XML.
 */
#include "fiscal/cte/qbkCTeEventos.h"

#include <filesystem>
#include <memory>

#include "common/Encoding.h"
#include "common/Format.h"
#include "common/IniFile.h"
#include "common/Paths.h"
#include "common/Text.h"
#include "fiscal/cte/qbkCTeCaminhos.h"
#include "fiscal/cte/qbkCTeEventosUtils.h"
#include "fiscal/cte/qbkCTeException.h"
#include "fiscal/cte/qbkCTeLogs.h"
#include "common/xml/XmlOutside.h"
#include "fiscal/cte/qbkCTeXMLUtils.h"

namespace fb::cte {
namespace fs = std::filesystem;
using caminho::ArquivoExistente;

namespace {

bool temAcento(const std::string& texto) { return TqbkCTEUtils::RemoverAcentos(texto) != texto; }

// The size is in bytes, which equals the number of digits once SomenteDigitos has held. An empty
// text fails for the lengths used here: 11, 14, 15 and 44.
bool digitos(const std::string& texto, std::size_t tamanho) {
  return texto.size() == tamanho && TqbkCTEUtils::SomenteDigitos(texto);
}

// Matching on the local name lets the paths work whatever the namespace or prefix. porNome("emit")
// gives *[local-name()="emit"], which callers join with "/" for a child or "//" for any depth.
std::string porNome(const std::string& nome) { return fb::formatMessage("*[local-name()=\"%s\"]", nome); }

}  // namespace

TqbkCTeEventos::TqbkCTeEventos(fb::platform::TqbkCTeKarstX& karstXDono, fb::platform::TqbkCTeKarstUtils& utilsDono)
    : karstXDono_(karstXDono), utilsDono_(utilsDono) {
  GetKarstX().PrintSettings().Copias = 1;
}

TqbkCTeEventos::~TqbkCTeEventos() = default;

// The settings are copied, so a later change in the caller's c has no effect here until the next
// call.
void TqbkCTeEventos::Configurar(const TConfiguracaoEventosCTe& c) {
  configuracao_ = c;
  SetVersaoManualCTe(c.VersaoManualCTe);
  CNPJ = c.CNPJ;
  Ambiente = c.Ambiente;
  // An empty UF keeps the one already set. The UF picks the template folder and the section that
  // holds the service address.
  if (!c.UF.empty()) SetUF(c.UF);
  SetArquivoServidoresHom(c.ArquivoServidoresHom);
  SetArquivoServidoresProd(c.ArquivoServidoresProd);
  SetDiretorioEsquemas(c.DiretorioEsquemas);
  SetDiretorioTemplates(c.DiretorioTemplates);
  SetDiretorioXmlTomadorServico(c.DiretorioXmlTomadorServico);
  SetDiretorioLog(c.DiretorioLog);
  // Type, path and password go in before the name further down, because selecting by name loads
  // the certificate and should find the new values.
  TipoCertificado = c.TipoCertificado;
  ValidarEsquemaAntesEnvio = c.ValidarEsquemaAntesEnvio;
  CaminhoCertificado = c.CaminhoCertificado;
  SenhaCertificado = c.SenhaCertificado;
  // The name selects the certificate here too (only when it changes: a selection loads it).
  if (c.NomeCertificado != CertificadoSelecionado()) NomeCertificado().SetText(c.NomeCertificado);
  OnLog = c.OnLog;
  OnXmlEveDestinatario = c.OnXmlEveDestinatario;
  SetLogConteudoAtivo(c.LogConteudoAtivo);
  impressaoCCe_.QtdeCopias = c.QtdeCopias;
  impressaoCCe_.LogotipoEmitente = c.LogotipoEmitente;
  impressaoCCe_.ModeloRTM = c.ModeloRTMCCe;
  impressaoCCe_.LineDelimiter = c.LineDelimiter;
  auto& e = EmailSettings();
  e.EmailRemetente = c.EmailRemetente;
  e.EmailDestinatario = c.EmailDestinatario;
  e.ServidorSmtp = c.ServidorSmtp;
  e.Usuario = c.Usuario;
  e.Senha = c.Senha;
  e.Assunto = c.Assunto;
  e.Mensagem = c.Mensagem;
  e.Porta = c.Porta;
  e.Autenticacao = c.Autenticacao;
  e.CCo = c.CCo;
  e.CC = c.CC;
  e.TimeOut = c.TimeOut;
  e.ConteudoHtml = c.ConteudoHtml;
}

// ---- building blocks ----------------------------------------------------------------------------

std::string TqbkCTeEventos::CaminhoTemplate(const std::string& nome) const {
  // Templates lie in a folder per version and state. With UF "SP", a name such as
  // "../EPEC/envioEvento.xml" leaves the SP folder for the EPEC folder beside it, and the
  // normalising removes the "..". DiretorioTemplates() must end with a separator, as the version
  // is joined straight to it.
  const fs::path p = fs::path(DiretorioTemplates() + VersaoTexto() + "/" + GetUF() + "/" + fb::toPosixPath(nome));
  return p.lexically_normal().string();
}

std::string TqbkCTeEventos::CarregarTemplate(const std::string& nome) {
  // The class name in front is needed: without it this method would call itself without end.
  return TqbkCustomCTe::CarregarTemplate(CaminhoTemplate(nome));
}

std::string TqbkCTeEventos::LerTexto(const std::string& xml, const std::string& xpath) {
  std::string valor;
  // A missing node and an empty one both give an empty text, which is what lets MontarEPEC try one
  // source after another.
  if (!GetKarstUtils().ConsultarXPath(xml, xpath, true, "", valor)) return {};
  return fb::trim(valor);
}

std::string TqbkCTeEventos::MontarXMLEvento(const std::string& xmlCTe, const std::string& detalhe,
                                            const std::string& chave, const std::string& tpEvento,
                                            const std::string& dhEvento, const std::string& nSeqEvento) {
  const std::string det = fb::trim(detalhe);
  std::string modelo, cOrgao, cnpj, chCTe;
  // For the EPEC, 110113, the key and the issuer's CNPJ come out of the CT-e itself and chave is
  // ignored. The other events use chave and the configured CNPJ, and ignore xmlCTe.
  if (tpEvento == "110113") {
    modelo = "../EPEC/envioEvento.xml";
    // The contingency authority depends on the state, so cOrgao is read under the UF's name in
    // this file. Without the file it stays empty.
    const std::string ini = ArquivoExistente(CaminhoTemplate("../EPEC/Contingencia.ini"));
    if (!ini.empty()) cOrgao = fb::trim(fb::IniFile(ini).readString("CONTINGENCIA", GetUF()));
    cnpj = LerTexto(xmlCTe, "//" + porNome("emit") + "/" + porNome("CNPJ"));
    chCTe = TqbkCTEUtils::ObterChaveDoId(xmlCTe);
  } else {
    modelo = "envioEvento.xml";
    cOrgao = ObterCodigoUF();
    cnpj = CNPJ;
    chCTe = chave;
  }
  const std::string texto = CompactXml(CarregarTemplate(modelo));
  // The 3.00 layouts want the event time with its UTC offset; the earlier ones take another form.
  const std::string dh = VersaoManualCTe() == vm300 || VersaoManualCTe() == vm300a
                             ? TqbkEventosXMLUtils::ValidarDataEventoFuso(dhEvento)
                             : TqbkEventosXMLUtils::FormatarDataEvento(dhEvento);
  // The values fill the template by position, so their order must match its placeholders. The Id
  // comes first and is made from the same key, type and sequence that appear again later in the
  // event.
  return fb::formatMessage(texto, GerarIdEvento(chCTe, tpEvento, nSeqEvento), cOrgao, ObterTpAmb(), cnpj, chCTe, dh,
                           tpEvento, nSeqEvento, VersaoEvento(), det);
}

std::string TqbkCTeEventos::AssinarEvento(const std::string& xml, const std::string& templateAssinatura,
                                          bool removerAcentos) {
  SelecionarCertificado();
  // Accents have to go before the signing; taking them out afterwards would change the signed text
  // and break the signature.
  const std::string evento = removerAcentos ? TqbkCTEUtils::RemoverAcentos(xml) : xml;
  const std::string documento =
      CompactXml(fb::formatMessage(CarregarTemplate(templateAssinatura), VersaoEvento(), evento, std::string()));
  // Undoes the double escape of a quote, so that "&amp;quot;" is signed as "&quot;".
  const std::string texto = fb::replaceAll(GetKarstUtils().NormalizarTexto(documento), "&amp;quot;", "&quot;");
  auto& karst = GetKarstX();
  karst.SignerSettings().ElementoAssinar = "infEvento";
  karst.SignerSettings().AssinaturaNoFimDoPai = true;
  const std::string marca = "<infEvento Id=";
  const auto p = texto.find(marca);
  if (p == std::string::npos) throw EqbkCTeAssinarEventoException(kMsgEventoSemId, DiretorioLogErro());
  // The extra 1 skips the opening quote. The Id has 54 characters: "ID", the 6-digit event type,
  // the 44-digit key and the 2-digit sequence. The marker needs Id as the first attribute of
  // infEvento; otherwise the method raises before signing.
  const std::string id = texto.substr(p + marca.size() + 1, 54);
  std::string assinado;
  try {
    assinado = karst.AssinarXml(texto, id);
  } catch (const std::exception& e) {
    throw EqbkCTeSignatureException(e.what(), DiretorioLogErro());
  }
  return NormalizarXMLAssinado(GetKarstUtils().PrepararXml(assinado));
}

std::string TqbkCTeEventos::MontarEnvelopeEvento(const std::string& assinado) {
  const std::string cUF = TqbkEventosXMLUtils::ObterCodigoOrgao(GetUF());
  return fb::formatMessage(CarregarTemplate("envioEventoCT_soap.xml"), cUF, VersaoEvento(), assinado);
}

std::string TqbkCTeEventos::ObterUrlRecepcaoEvento() {
  fb::IniFile& ini = ServersIni();
  // The address is looked up by state. A blank entry raises here, before any call, and the message
  // names the servers file without its folder.
  const std::string url = fb::trim(ini.readString(GetUF(), "CTeRecepcaoEvento"));
  if (url.empty())
    throw CreateFmt<EqbkCTeAddressException>("Servidor para CteRecepcaoEvento não definido no arquivo: %s",
                                             DiretorioLogErro(), ini.fileName().filename().string());
  return url;
}

std::string TqbkCTeEventos::ValidarXML(const std::string& comando) {
  // Despite its name this validates nothing: it finds the schema file that the mapping gives for
  // the command, in the folder of the current version. ValidarEventoAntesEnvio does the validating
  // with the result.
  return caminho::EsquemaDoComando(DiretorioEsquemas() + VersaoTexto() + "/",
                                   MappingFileName().empty() ? "MappingCte.txt" : MappingFileName(), comando,
                                   DiretorioLogErro());
}

void TqbkCTeEventos::ValidarEventoAntesEnvio(const std::string& assinado) {
  if (!ValidarEsquemaAntesEnvio) return;
  ValidarEsquemaArquivo(assinado, GetNamespace(), ValidarXML("EVENTO"));
}

std::string TqbkCTeEventos::EnviarAoServico(const std::string& envelope) {
  const std::string ns = GetNamespace();
  return GetKarstX().ChamarServico(/*url=*/ObterUrlRecepcaoEvento(), /*envelope=*/envelope,
                                   /*action=*/ns + "/wsdl/CteRecepcaoEvento",
                                   /*resultElement=*/"cteRecepcaoEventoResult", /*ns=*/ns);
}

// ---- EPEC -----------------------------------------------------------------------------------------

std::string TqbkCTeEventos::MontarEPEC(const std::string& xml, const std::string& dhEvento, const std::string& xJust) {
  // An EPEC announces a CT-e issued with tpEmis 4, so another type is refused before the XML is
  // read further.
  if (fb::trim(TqbkCTEUtils::ObterValorTag("tpEmis", xml)) != "4")
    throw EqbkCTeEventosTpEmisInvalidException(kMsgEpecTpEmis, DiretorioLogErro());
  const std::string minusculo = fb::lower(xml);
  std::size_t quantos = 0;
  // An opening infCte tag carries attributes, so "infcte>" matches the closing tags, one per CT-e.
  // Two matches mean a batch, which raises, since an EPEC covers a single CT-e.
  for (auto p = minusculo.find("infcte>"); p != std::string::npos; p = minusculo.find("infcte>", p + 1)) ++quantos;
  if (quantos > 1) throw EqbkCTeEventosLoteEPECException(kMsgEpecLote, DiretorioLogErro());

  // The taker: toma4 when given, else the participant that the toma3 (toma03 before 3.00) code names.
  const std::string tagToma = VersaoManualCTe() >= vm300 ? "toma3" : "toma03";
  const std::string toma4 = "//" + porNome("toma4") + "/";
  const std::string toma3 = "//" + porNome(tagToma);
  std::string tomaToma3 = LerTexto(xml, toma3 + "/" + porNome("toma"));
  std::string codigo = LerTexto(xml, toma4 + porNome("toma"));
  if (codigo.empty()) codigo = tomaToma3;
  auto participante = [&]() -> std::string {
    static const char* const kParticipantes[] = {"rem", "exped", "receb", "dest"};
    const std::string& c = tomaToma3;
    // The test has to come before the index: "0" to "3" map to the table, "3" giving dest, while
    // an empty or longer code raises. The lambda runs only where toma4 left a value empty, so a
    // complete toma4 needs no toma3.
    if (c.size() != 1 || c[0] < '0' || c[0] > '3') throw EqbkCTeEpecException(kMsgToma03Invalido, DiretorioLogErro());
    return "//" + porNome("infCte") + "/" + porNome(kParticipantes[c[0] - '0']);
  };
  std::string elementoToma3;
  // An empty code makes participante() raise. This flag keeps the IE lookup below from calling it
  // when the CT-e names its taker by toma4 alone and gives no IE.
  const bool temToma3 = GetKarstUtils().ConsultarXPath(xml, toma3, false, "", elementoToma3);
  // The first value found wins: CNPJ then CPF of toma4, then CNPJ and CPF of the participant.
  std::string cnpjCpf = LerTexto(xml, toma4 + porNome("CNPJ"));
  if (cnpjCpf.empty()) cnpjCpf = LerTexto(xml, toma4 + porNome("CPF"));
  if (cnpjCpf.empty()) cnpjCpf = LerTexto(xml, participante() + "/" + porNome("CNPJ"));
  if (cnpjCpf.empty()) cnpjCpf = LerTexto(xml, participante() + "/" + porNome("CPF"));
  // The second slash turns the path into a search at any depth, because the UF lies in the taker's
  // address group and not directly under toma4.
  std::string uf = LerTexto(xml, toma4 + "/" + porNome("UF"));
  if (uf.empty()) uf = LerTexto(xml, participante() + "//" + porNome("UF"));
  std::string ie = LerTexto(xml, toma4 + porNome("IE"));
  if (ie.empty() && temToma3) ie = LerTexto(xml, participante() + "/" + porNome("IE"));
  // The schema makes the taker's IE optional and refuses an empty one: a taker without IE
  // (not a contributor) has no element.
  if (!fb::trim(ie).empty()) ie = "<IE>" + ie + "</IE>";
  else ie.clear();

  std::string documento;
  // The length decides the kind of document: 14 digits fill the CNPJ template and 11 the CPF one.
  // Anything else raises, including an empty value when no source had one.
  if (digitos(cnpjCpf, 14))
    documento = fb::formatMessage(CompactXml(CarregarTemplate("../EPEC/envioEpec_cnpj.xml")), cnpjCpf);
  else if (digitos(cnpjCpf, 11))
    documento = fb::formatMessage(CompactXml(CarregarTemplate("../EPEC/envioEpec_cpf.xml")), cnpjCpf);
  else
    throw EqbkCTeEventosCNPJCPFInvalidException(kMsgTomadorDocumentoInvalido, DiretorioLogErro());

  // Not every ICMS group has a vICMS, for instance that of an exempt service, and the event still
  // needs an amount, so it becomes "0.00". The two values below get no such default.
  std::string vICMS = LerTexto(xml, "//" + porNome("ICMS") + "//" + porNome("vICMS"));
  if (vICMS.empty()) vICMS = "0.00";
  const std::string vTPrest = LerTexto(xml, "//" + porNome("vPrest") + "/" + porNome("vTPrest"));
  const std::string vCarga = LerTexto(xml, "//" + porNome("infCTeNorm") + "//" + porNome("vCarga"));
  auto ide = [&](const char* nome) { return LerTexto(xml, "//" + porNome("ide") + "/" + porNome(nome)); };
  const std::string modelo = CompactXml(CarregarTemplate("../EPEC/envioxml_epec.xml"));
  // The justification is the ERP's text: escaped like every other value put into the markup.
  const std::string just = TqbkCTEUtils::EscaparXml(xJust);
  // Both calls fill the same template name by position; from 3.00 on it takes two more values,
  // tpCTe and dhEmi, at the end.
  const std::string detalhe =
      VersaoManualCTe() >= vm300
          ? fb::formatMessage(modelo, just, vICMS, vTPrest, vCarga, codigo, uf, documento, ie, ide("modal"),
                              ide("UFIni"), ide("UFFim"), ide("tpCTe"), ide("dhEmi"))
          : fb::formatMessage(modelo, just, vICMS, vTPrest, vCarga, codigo, uf, documento, ie, ide("modal"),
                              ide("UFIni"), ide("UFFim"));
  // The key is passed empty because MontarXMLEvento reads it from the CT-e for this type. The
  // sequence is fixed at "01".
  return MontarXMLEvento(xml, detalhe, std::string(), "110113", dhEvento, "01");
}

std::string TqbkCTeEventos::AssinarEPEC(const std::string& xml) {
  return AssinarEvento(xml, "../EPEC/assinarEpec.xml", true);
}

std::string TqbkCTeEventos::EnviarEPEC(const std::string& assinado) {
  ValidarEventoAntesEnvio(assinado);
  // The key is read back from the signed event, as the caller passes only that text. It names both
  // logs and the recipients' file.
  const std::string chave = LerTexto(assinado, "//" + porNome("infEvento") + "/" + porNome("chCTe"));
  GravarLog(assinado, "ped-eve", chave);
  const std::string envelope = fb::formatMessage(CarregarTemplate("../EPEC/pedido_enviarepeccte.soap"),
                                                 TqbkEventosXMLUtils::ObterCodigoOrgao(GetUF()), VersaoTexto(), assinado);
  // Status 136 stands for an event registered but not linked to a CT-e, the normal outcome here
  // because the CT-e itself is sent later.
  const std::string resposta = TqbkEventosXMLUtils::ExtrairRetEventoCTe(EnviarAoServico(envelope));
  // Only the answer's own status (its infEvento's) registers the EPEC.
  if (LogConteudoAtivo() && fb::xml::rootField(resposta, {"infEvento", "cStat"}) == "136")
    GerarXMLEventoDestinatario(chave, assinado, resposta, 0, std::string());
  GravarLog(resposta, "eve", chave);
  return resposta;
}

// ---- cancellation ---------------------------------------------------------------------------------

void TqbkCTeEventos::CancelarCTEvento(const std::string& chave, const std::string& protocolo,
                                      const std::string& justificativa, const std::string& dhEvento,
                                      const std::string& nSeqEvento, std::string& resposta, std::string& logPedido,
                                      std::string& logResposta) {
  const std::string erro = DiretorioLogErro();
  // The checks run before the output parameters are touched, so a refused argument leaves them as
  // the caller had them.
  if (!digitos(chave, 44)) throw EqbkCTeCheckParams("A chave do CTe deve possuir exatamente 44 digitos", erro);
  if (temAcento(chave)) throw CreateFmt<EqbkCTeCheckParams>("A chave do CTe não pode conter acento(s): %s", erro, chave);
  if (!digitos(protocolo, 15)) throw EqbkCTeCheckParams("O número do protocolo deve conter exatamente 15 digitos", erro);
  if (temAcento(protocolo))
    throw CreateFmt<EqbkCTeCheckParams>("Número do Protocolo não pode conter acentos: %s", erro, protocolo);
  const std::size_t tamanho = fb::utf8Length(justificativa);
  // Counted in characters, with both ends allowed: 15 and 255 pass, 14 and 256 raise.
  if (tamanho < 15 || tamanho > 255) throw EqbkCTeCheckParams("A Justificativa deve conter entre 15 e 255 caracteres", erro);
  // Accents are refused here because AssinarEvento would drop them without notice, and the
  // registered reason would differ from the one given.
  if (temAcento(justificativa))
    throw CreateFmt<EqbkCTeCheckParams>("Justificativa não pode conter acentos: %s", erro, justificativa);

  const std::string detalhe = fb::formatMessage(CarregarTemplate("envioCancelamentoEvento.xml"), protocolo,
                                                TqbkCTEUtils::EscaparXml(justificativa));
  const std::string evento = MontarXMLEvento(std::string(), detalhe, chave, "110111", dhEvento, nSeqEvento);
  const std::string assinado = AssinarEvento(evento, "assinarEvento.xml", true);
  ValidarEventoAntesEnvio(assinado);
  // Set before the call to the service, so that when the sending raises, the caller still has the
  // name of the request's log, while resposta and logResposta are not yet filled.
  logPedido = GerarNomeArquivoLog("ped-eve", chave);
  GravarLog(assinado, "ped-eve", chave, logPedido);
  resposta = TqbkEventosXMLUtils::ExtrairRetEventoCTe(EnviarAoServico(MontarEnvelopeEvento(assinado)));
  logResposta = GerarNomeArquivoLog("eve", chave);
  GravarLog(resposta, "eve", chave, logResposta);
}

// ---- correction letter ----------------------------------------------------------------------------

std::string TqbkCTeEventos::EnviarCCe(const std::string& chave, const std::string& dhEvento,
                                      const std::string& nSeqEvento, const std::string& detalhe, const std::string&,
                                      const std::string&) {
  const std::string erro = DiretorioLogErro();
  if (!digitos(chave, 44)) throw EqbkCTeCheckParams("A chave do CTe deve possuir exatamente 44 números", erro);
  if (temAcento(chave)) throw CreateFmt<EqbkCTeCheckParams>("A chave do CTe não pode conter acento(s): %s", erro, chave);
  SelecionarCertificado();
  // The detail goes into the event as given, without escaping, so the caller must pass finished
  // markup. The last two parameters have no name and are not used.
  const std::string evento = MontarXMLEvento(std::string(), detalhe, chave, "110110", dhEvento, nSeqEvento);
  const std::string assinado = AssinarEvento(evento, "assinarEvento.xml", true);
  std::string assinatura;
  try {
    assinatura = GetKarstUtils().LerTag("Signature", assinado);
  } catch (const std::exception&) {
    throw EqbkCTeXMLInvalidoException(kMsgXmlInvalido, erro);
  }
  if (assinatura.empty())
    throw EqbkCTeSignatureException("O conhecimento de transporte não possui assinatura", erro);
  GravarLog(assinado, "ped-eve", chave);
  // The raw reply is kept beside the extracted one: GerarXMLEventoDestinatario receives it whole
  // and finds retEventoCTe in it by itself. The status test, the log and the caller get the
  // extracted part.
  const std::string bruta = EnviarAoServico(MontarEnvelopeEvento(assinado));
  const std::string resposta = TqbkEventosXMLUtils::ExtrairRetEventoCTe(bruta);
  // Only the answer's own status (its infEvento's) registers the cancellation.
  if (LogConteudoAtivo() && fb::xml::rootField(resposta, {"infEvento", "cStat"}) == "135")
    GerarXMLEventoDestinatario(chave, assinado, bruta, 1, std::string());
  GravarLog(resposta, "eve", chave);
  return resposta;
}

// ---- recipient XML --------------------------------------------------------------------------------

std::string TqbkCTeEventos::GerarXMLEventoDestinatario(const std::string& chave, const std::string& pedido,
                                                       const std::string& resposta, int tipo,
                                                       const std::string& arquivo) {
  TqbkCTeXMLLogs logs;
  const std::string pastaLog = DiretorioLog();
  const std::string textoPedido = fb::trim(logs.ResolverLog(pedido, pastaLog));
  const std::string textoResposta = logs.ResolverLog(resposta, pastaLog);
  std::string ret;
  try {
    // A reply that cannot be read leaves this part empty instead of raising, so the request still
    // gets its XML.
    GetKarstUtils().ConsultarXPath(textoResposta, "//*[local-name()=\"retEventoCTe\"]", false, "", ret);
  } catch (const std::exception&) {
    ret.clear();
  }
  const std::string xml = fb::formatMessage(CarregarTemplate("evxml_dest.xml"), textoPedido, ret);
  // A file name from the caller wins over the built one. Without either nothing is written and the
  // XML is only returned. The built name is the key, "-", the event's suffix and ".xml", joined
  // straight to the folder, which must therefore end with a separator.
  std::string destino = arquivo;
  // Only an access key names the file of the recipients' folder.
  if (destino.empty() && LogConteudoAtivo() && digitos(chave, 44) && !DiretorioXmlTomadorServico().empty())
    destino = DiretorioXmlTomadorServico() + chave + "-" + TqbkCTEUtils::SufixoXmlEvento(tipo) + ".xml";
  if (!destino.empty()) {
    GetKarstUtils().GravarArquivo(xml, destino);
    // Called after the write, so a handler can already open the file.
    if (OnXmlEveDestinatario) OnXmlEveDestinatario(destino, xml);
  }
  return xml;
}

void InstalarEventosCTe() {
  // The factory gets the component objects as references and builds the events object on them, so
  // the code that asks for one need not name this class.
  DefinirFabricaEventosCTe([](fb::platform::TqbkCTeKarstX& k, fb::platform::TqbkCTeKarstUtils& u) {
    return std::make_unique<TqbkCTeEventos>(k, u);
  });
}

}  // namespace fb::cte
