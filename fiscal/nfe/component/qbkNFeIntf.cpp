/*
 * Builds the NF-e web service requests and sends them, with one class for each group of layout
 * versions over a common base. A service method fills a body template, in most cases normalises
 * it, and hands it to Chamar with a row of the service table. Chamar finds the server address,
 * wraps the body in its envelope, derives namespace and action from the row, and passes the reply
 * through TratarRetorno. The shared dados_ is read at the time of each call, so a change to its
 * state, environment or operating mode affects the next request. CriarInterfaceNFe chooses the
 * class.
 */
#include "fiscal/nfe/component/qbkNFeIntf.h"

#include <filesystem>

#include "common/Format.h"
#include "common/IniFile.h"
#include "common/Paths.h"
#include "common/Text.h"
#include "common/xml/XPath.h"
#include "common/xml/XmlDocument.h"
#include "fiscal/nfe/base/qbkNFeException.h"
#include "fiscal/nfe/base/qbkNFeUtils.h"
#include "fiscal/nfe/component/qbkNFeTemplates.h"

namespace fb::nfe {

using S = TqbkNFEInterface::TServico;

namespace {

// The service table, by class.
namespace t30 {
// Each row holds, in order, the key in the server ini, the envelope template, the WSDL service
// name, the result element and the SOAP action. Chamar turns this row into a namespace ending in
// "/wsdl/NfeStatusServico2" and an action that adds "/nfeStatusServicoNF2" to it.
const S Status{"NfeStatusServico", "pedido_status.xml", "NfeStatusServico2", "nfeStatusServicoNF2Result", "nfeStatusServicoNF2"};
const S Cancelar{"NfeCancelamento", "pedido_cancelarnf.xml", "NfeCancelamento2", "nfeCancelamentoNF2Result", "nfeCancelamentoNF2"};
const S Consultar{"NfeConsulta", "pedido_consultanf.xml", "NfeConsulta2", "nfeConsultaNF2Result", "nfeConsultaNF2"};
const S Inutilizar{"NfeInutilizacao", "pedido_inutilizarnf.xml", "NfeInutilizacao2", "nfeInutilizacaoNF2Result", "nfeInutilizacaoNF2"};
const S Enviar{"NfeRecepcao", "pedido_enviarnfe.xml", "NfeRecepcao2", "nfeRecepcaoLote2Result", "nfeRecepcaoLote2"};
const S Recibo{"NfeRetRecepcao", "pedido_consultarecibo.xml", "NfeRetRecepcao2", "nfeRetRecepcao2Result", "nfeRetRecepcao2"};
// The action "=" tells Chamar to use the service namespace itself as the action, with no method
// name added.
const S Cadastro{"CadConsulta", "pedido_consultacadastro.xml", "CadConsultaCadastro2", "CadConsultaCadastroNF2Result", "="};
}  // namespace t30
namespace t40 {
// Against t30 only the ini keys and the envelope files change; the WSDL names, results and actions
// are the same, row by row.
const S Status{"NfeStatusServico2", "pedido_status.soap", "NfeStatusServico2", "nfeStatusServicoNF2Result", "nfeStatusServicoNF2"};
const S Cancelar{"NfeCancelamento2", "pedido_cancelarnf.soap", "NfeCancelamento2", "nfeCancelamentoNF2Result", "nfeCancelamentoNF2"};
const S Consultar{"NfeConsulta2", "pedido_consultanf.soap", "NfeConsulta2", "nfeConsultaNF2Result", "nfeConsultaNF2"};
const S Inutilizar{"NfeInutilizacao2", "pedido_inutilizarnf.soap", "NfeInutilizacao2", "nfeInutilizacaoNF2Result", "nfeInutilizacaoNF2"};
const S Enviar{"NfeRecepcao2", "pedido_enviarnfe.soap", "NfeRecepcao2", "nfeRecepcaoLote2Result", "nfeRecepcaoLote2"};
const S Recibo{"NfeRetRecepcao2", "pedido_consultarecibo.soap", "NfeRetRecepcao2", "nfeRetRecepcao2Result", "nfeRetRecepcao2"};
const S Cadastro{"CadConsulta2", "pedido_consultacadastro.soap", "CadConsultaCadastro2", "CadConsultaCadastroNF2Result", "="};
}  // namespace t40
namespace t50a {
// From this table on there is no Cancelar row.
const S Status{"NfeStatusServico3", "pedido_status.soap", "NfeStatusServico3", "nfeStatusServicoNFResult", "nfeStatusServicoNF"};
const S Consultar{"NfeConsulta3", "pedido_consultanf.soap", "NfeConsulta3", "nfeConsultaNFResult", "nfeConsultaNF"};
const S Inutilizar{"NfeInutilizacao3", "pedido_inutilizarnf.soap", "NfeInutilizacao3", "nfeInutilizacaoNFResult", "nfeInutilizacaoNF"};
// The three sending rows share one ini key and one WSDL service, so plain and compressed batches
// go to the same address; what changes is the envelope, the result and the action.
const S Enviar{"NfeRecepcao3", "pedido_enviarnfe.soap", "NfeAutorizacao", "nfeAutorizacaoLoteResult", "NfeAutorizacaoLote"};
const S EnviarNFZip{"NfeRecepcao3", "pedido_enviarnfezip.soap", "NfeAutorizacao", "nfeAutorizacaoLoteZipResult", "nfeAutorizacaoLoteZip"};
// Differs from EnviarNFZip only in the capital letter that starts the action. Chamar copies that
// text unchanged, so the two rows are not interchangeable.
const S EnviarLoteZip{"NfeRecepcao3", "pedido_enviarnfezip.soap", "NfeAutorizacao", "nfeAutorizacaoLoteZipResult", "NfeAutorizacaoLoteZip"};
const S Recibo{"NfeRetRecepcao3", "pedido_consultarecibo.soap", "NfeRetAutorizacao", "NfeRetAutorizacaoLoteResult", "NfeRetAutorizacaoLote"};
// Here the registry query names its action in full instead of using "=", while the WSDL service
// remains CadConsultaCadastro2.
const S Cadastro{"CadConsulta3", "pedido_consultacadastro.soap", "CadConsultaCadastro2", "consultaCadastro2Result", "consultaCadastro2"};
}  // namespace t50a
namespace t60 {
const S Status{"NfeStatusServico4", "pedido_status.soap", "NfeStatusServico4", "nfeStatusServicoNFResult", "nfeStatusServicoNF"};
const S Consultar{"NfeConsulta4", "pedido_consultanf.soap", "NfeConsulta4", "nfeConsultaNFResult", "nfeConsultaNF"};
const S Inutilizar{"NfeInutilizacao4", "pedido_inutilizarnf.soap", "NfeInutilizacao4", "nfeInutilizacaoNFResult", "nfeInutilizacaoNF"};
const S Enviar{"NfeRecepcao4", "pedido_enviarnfe.soap", "NfeAutorizacao4", "nfeAutorizacaoLoteResult", "NfeAutorizacaoLote"};
const S EnviarNFZip{"NfeRecepcao4", "pedido_enviarnfezip.soap", "NfeAutorizacao4", "nfeAutorizacaoLoteZIPResult", "nfeAutorizacaoLoteZIP"};
// In this table the two compressed rows differ in the result name as well: "ZIP" in EnviarNFZip,
// "Zip" here.
const S EnviarLoteZip{"NfeRecepcao4", "pedido_enviarnfezip.soap", "NfeAutorizacao4", "nfeAutorizacaoLoteZipResult", "NfeAutorizacaoLoteZip"};
const S Recibo{"NfeRetRecepcao4", "pedido_consultarecibo.soap", "NFeRetAutorizacao4", "nfeConsultaNFResult", "NFeRetAutorizacao4"};
const S Cadastro{"CadConsulta4", "pedido_consultacadastro.soap", "CadConsultaCadastro4", "consultaCadastro2Result", "consultaCadastro"};
}  // namespace t60

}  // namespace

// The pointers are stored as given and used later without a null test, so all three must be set
// and stay valid for as long as the object is used.
TqbkNFEInterface::TqbkNFEInterface(TNFeData* dados, fb::platform::TqbkKarstUtils* karstUtils,
                                   fb::platform::TqbkKarstX* karstX)
    : dados_(dados), karstUtils_(karstUtils), karstX_(karstX) {}

std::string TqbkNFEInterface::ObterTemplate(const std::string& nome) const {
  // Relies on the order of the version enum: vm50a and later take templates from TqbkNFeTemplates,
  // earlier ones read a file from a folder named after the state. A new version must be placed in
  // the enum on the proper side of vm50a.
  if (dados_->VersaoManual >= vm50a) return TqbkNFeTemplates::ObterTemplate(dados_->VersaoManual, dados_->UF, nome);
  std::string pasta = karstUtils_->ExpandirCaminho(dados_->DiretorioTemplates + dados_->UF + "\\");
  // An empty folder is left alone, since adding a slash would turn the bare template name into a
  // path at the root.
  if (!pasta.empty() && pasta.back() != '/') pasta += '/';
  std::string arquivo = pasta + nome;
  std::error_code ec;
  // The lookup ignores letter case, while the error reports the path as it was composed, which is
  // the one to compare with the settings.
  if (!std::filesystem::is_regular_file(fb::resolveNoCase(arquivo), ec))
    throw CreateFmt<EqbkTemplateNotFoundException>("Arquivo de template não encontrado: %s", diretorioLogErro_, arquivo);
  return karstUtils_->RemoverAcentosPadrao(karstUtils_->LerArquivo(fb::resolveNoCase(arquivo).string()));
}

std::string TqbkNFEInterface::ObterUrlServidor(const std::string& chave, bool obrigatorio) const {
  std::string url;
  std::string secao;
  // Only normal operation uses the state's own section. The two contingency modes use a fixed
  // section whatever the state.
  switch (dados_->ModoOperacao) {
    case moNormal: secao = dados_->UF; break;
    case moSVCAN: secao = "SVCAN"; break;
    case moSVCRS: secao = "SVCRS"; break;
    // Leaves the section empty, so no address is looked up: a mandatory request raises below and
    // an optional one gets an empty string.
    case moEPEC: break;
  }
  if (!secao.empty() && dados_->ServidoresIni) url = dados_->ServidoresIni->readString(secao, chave, "");
  // An ini that is not loaded, a missing key and an empty value all arrive here alike, because
  // readString falls back to an empty string.
  if (url.empty() && obrigatorio) {
    // The error names the loaded ini when there is one, otherwise the file configured for the
    // current environment, production or testing.
    std::string arquivo = dados_->ServidoresIni ? dados_->ServidoresIni->fileName().string()
                          : dados_->Ambiente == akProducao ? dados_->ArquivoServidoresProd
                                                           : dados_->ArquivoServidoresHom;
    throw CreateFmt<EqbkNFeAddressException>("Servidor para %s não definido no arquivo: %s", diretorioLogErro_, chave,
                                             arquivo);
  }
  return url;
}

std::string TqbkNFEInterface::RemoverDeclaracaoXml(const std::string& xml) {
  std::string s = xml;
  // Only this exact text is removed, and only its first occurrence; a declaration with an encoding
  // attribute does not match and stays.
  const std::string decl = "<?xml version=\"1.0\"?>";
  if (auto p = s.find(decl); p != std::string::npos) s.erase(p, decl.size());
  // Removes CR LF pairs across the whole text; a line feed on its own is kept.
  return fb::replaceAll(s, "\r\n", "");
}

std::string TqbkNFEInterface::NormalizarXml(const std::string& xml) const { return karstUtils_->PrepararXml(xml); }

std::string TqbkNFEInterface::MontarPedidoStatus() {
  // The body template keeps its .xml name in every version, even where the envelope row names a
  // .soap file, so the two templates stay distinct there.
  return fb::formatMessage(ObterTemplate("pedido_status.xml"), dados_->TpAmb, dados_->CodigoUF);
}

std::string TqbkNFEInterface::MontarPedidoCancelamento(const std::string& xmlCancelamento) {
  // The argument may be a complete document with its own declaration, which XML allows only at the
  // very start and not in the middle of a request. The clean-up runs after the template is filled,
  // so line breaks of the template go too.
  return RemoverDeclaracaoXml(fb::formatMessage(ObterTemplate("pedido_cancelarnf.xml"), xmlCancelamento));
}

std::string TqbkNFEInterface::MontarPedidoConsultaNF(const std::string& chave) {
  return fb::formatMessage(ObterTemplate("pedido_consultanf.xml"), dados_->TpAmb, chave);
}

std::string TqbkNFEInterface::MontarPedidoConsultaRecibo(const std::string& recibo) {
  return fb::formatMessage(ObterTemplate("pedido_consultarecibo.xml"), dados_->TpAmb, recibo);
}

std::string TqbkNFEInterface::MontarPedidoInutilizacao(const std::string& xmlInutilizacao) {
  return RemoverDeclaracaoXml(fb::formatMessage(ObterTemplate("pedido_inutilizarnf.xml"), xmlInutilizacao));
}

std::string TqbkNFEInterface::MontarPedidoConsultaCadastro(const std::string& uf, const std::string& grupoDocumento) {
  // The state asked about comes from the caller, while Chamar still picks the server by
  // dados_->UF; the two may differ.
  return fb::formatMessage(ObterTemplate("pedido_consultacadastro.xml"), uf, grupoDocumento);
}

std::string TqbkNFEInterface::MontarEnvelope(const std::string& modelo, const std::string& mensagem) const {
  // The state code fills the first placeholder and the message the second. The 4.00 class has its
  // own form, which passes the message alone, so envelope templates cannot be swapped between the
  // two.
  return fb::formatMessage(ObterTemplate(modelo), dados_->CodigoUF, mensagem);
}

std::string TqbkNFEInterface::Chamar(const TServico& s, const std::string& mensagem) {
  // Asking for the address as mandatory, and first, makes a missing server entry raise before a
  // template is loaded or anything is sent.
  std::string url = ObterUrlServidor(s.chaveIni, true);
  std::string envelope = MontarEnvelope(s.envelope, mensagem);
  std::string ns = std::string(kNFeNamespace) + "/wsdl/" + s.servicoWsdl;
  // Converting to std::string compares the characters; comparing the bare pointers would not. For
  // t30::Cadastro the action is just the namespace ending in "/wsdl/CadConsultaCadastro2".
  std::string acao = std::string(s.acao) == "=" ? ns : ns + "/" + s.acao;
  return TratarRetorno(karstX_->ChamarServico(url, envelope, acao, s.resultado, ns));
}

// ---- layout 2.00 (vm202a, vm30) --------------------------------------------------------------

std::string TqbkNFE30Intf::MontarChave(const std::string& dataEmissao, const std::string& cUF, const std::string& cnpjCpf,
                                       const std::string& modelo, const std::string& serie, const std::string& numero,
                                       const std::string& cNF, const std::string& tpEmis) {
  // Mind the order: this method receives cNF before tpEmis, but MontarChaveNFe takes tpEmis first.
  // All are strings, so the compiler would not notice a swap and the key would come out wrong.
  return MontarChaveNFe(dataEmissao, cUF, cnpjCpf, modelo, serie, numero, tpEmis, cNF, "");
}
// The status request is sent as the template produced it; the other requests of this class pass
// through NormalizarXml first.
std::string TqbkNFE30Intf::StatusServico() { return Chamar(t30::Status, MontarPedidoStatus()); }
std::string TqbkNFE30Intf::CancelarNF(const std::string& x) { return Chamar(t30::Cancelar, NormalizarXml(MontarPedidoCancelamento(x))); }
std::string TqbkNFE30Intf::ConsultarNF(const std::string& c) { return Chamar(t30::Consultar, NormalizarXml(MontarPedidoConsultaNF(c))); }
std::string TqbkNFE30Intf::InutilizarNF(const std::string& x) { return Chamar(t30::Inutilizar, NormalizarXml(MontarPedidoInutilizacao(x))); }
// The first argument and the compression flag are ignored: with this class the batch is sent
// uncompressed even when compression is asked for.
std::string TqbkNFE30Intf::EnviarNF(const std::string&, const std::string& xmlLote, bool) {
  return Chamar(t30::Enviar, NormalizarXml(xmlLote));
}
std::string TqbkNFE30Intf::EnviarLote(const std::string&, const std::string&, bool) {
  // This class offers no EnviarLote, so callers holding the base interface must send through
  // EnviarNF or be ready for the exception.
  throw EAbstractError("EnviarLote");
}
std::string TqbkNFE30Intf::ConsultarRecibo(const std::string& r) { return Chamar(t30::Recibo, NormalizarXml(MontarPedidoConsultaRecibo(r))); }
std::string TqbkNFE30Intf::ConsultarCadastro(const std::string& uf, const std::string& g) {
  return Chamar(t30::Cadastro, NormalizarXml(MontarPedidoConsultaCadastro(uf, g)));
}

// ---- layout 2.00 with SOAP 1.2 envelopes (vm40, vm50) ---------------------------------------

std::string TqbkNFE40Intf::MontarChave(const std::string& dataEmissao, const std::string& cUF, const std::string& cnpjCpf,
                                       const std::string& modelo, const std::string& serie, const std::string& numero,
                                       const std::string& cNF, const std::string& tpEmis) {
  // The same change of order between cNF and tpEmis as in TqbkNFE30Intf::MontarChave applies here.
  return MontarChaveNFe(dataEmissao, cUF, cnpjCpf, modelo, serie, numero, tpEmis, cNF, "");
}
std::string TqbkNFE40Intf::CompactarXml(const std::string& xml) const {
  // Compressed bytes are not valid XML text, so they are put in Base64 before going into the
  // envelope.
  return karstUtils_->CodificarBase64(karstUtils_->Compactar(xml));
}
std::string TqbkNFE40Intf::StatusServico() { return Chamar(t40::Status, MontarPedidoStatus()); }
std::string TqbkNFE40Intf::CancelarNF(const std::string& x) { return Chamar(t40::Cancelar, NormalizarXml(MontarPedidoCancelamento(x))); }
std::string TqbkNFE40Intf::ConsultarNF(const std::string& c) { return Chamar(t40::Consultar, NormalizarXml(MontarPedidoConsultaNF(c))); }
std::string TqbkNFE40Intf::InutilizarNF(const std::string& x) { return Chamar(t40::Inutilizar, NormalizarXml(MontarPedidoInutilizacao(x))); }
std::string TqbkNFE40Intf::EnviarNF(const std::string&, const std::string& xmlLote, bool compactar) {
  // Normalising has to come before compression, because PrepararXml works on XML and the Base64
  // result no longer is.
  std::string msg = NormalizarXml(xmlLote);
  // Both forms use the same service row here, so envelope, result and action do not depend on
  // compression; the later layouts choose a separate row.
  return Chamar(t40::Enviar, compactar ? CompactarXml(msg) : msg);
}
std::string TqbkNFE40Intf::EnviarLote(const std::string&, const std::string&, bool) {
  throw EAbstractError("EnviarLote");
}
std::string TqbkNFE40Intf::ConsultarRecibo(const std::string& r) { return Chamar(t40::Recibo, NormalizarXml(MontarPedidoConsultaRecibo(r))); }
std::string TqbkNFE40Intf::ConsultarCadastro(const std::string& uf, const std::string& g) {
  return Chamar(t40::Cadastro, NormalizarXml(MontarPedidoConsultaCadastro(uf, g)));
}

// ---- layout 3.10 (vm50a) --------------------------------------------------------------------

std::string TqbkNFE50aIntf::StatusServico() { return Chamar(t50a::Status, MontarPedidoStatus()); }
std::string TqbkNFE50aIntf::ConsultarNF(const std::string& c) { return Chamar(t50a::Consultar, NormalizarXml(MontarPedidoConsultaNF(c))); }
std::string TqbkNFE50aIntf::InutilizarNF(const std::string& x) { return Chamar(t50a::Inutilizar, NormalizarXml(MontarPedidoInutilizacao(x))); }
// Common to EnviarNF and EnviarLote, and used by TqbkNFE60Intf with the rows of t60. The flag
// chooses row and content together, so a compressed message cannot go out under the plain row.
std::string TqbkNFE50aIntf::Enviar(const TServico& normal, const TServico& compactado, const std::string& xmlLote,
                                   bool compactar) {
  std::string msg = NormalizarXml(xmlLote);
  return compactar ? Chamar(compactado, CompactarXml(msg)) : Chamar(normal, msg);
}
std::string TqbkNFE50aIntf::EnviarNF(const std::string&, const std::string& xmlLote, bool compactar) {
  // Differs from EnviarLote only when compactar is true; uncompressed, both use t50a::Enviar.
  return Enviar(t50a::Enviar, t50a::EnviarNFZip, xmlLote, compactar);
}
std::string TqbkNFE50aIntf::EnviarLote(const std::string&, const std::string& xmlLote, bool compactar) {
  return Enviar(t50a::Enviar, t50a::EnviarLoteZip, xmlLote, compactar);
}
std::string TqbkNFE50aIntf::ConsultarRecibo(const std::string& r) { return Chamar(t50a::Recibo, NormalizarXml(MontarPedidoConsultaRecibo(r))); }
std::string TqbkNFE50aIntf::ConsultarCadastro(const std::string& uf, const std::string& g) {
  return Chamar(t50a::Cadastro, NormalizarXml(MontarPedidoConsultaCadastro(uf, g)));
}

// The expressions are tried in list order, so the list sets the priority, not the position in the
// reply. The list must end with a null pointer, the only thing that stops the loop.
std::string TqbkNFE50aIntf::ExtrairPor(std::string resposta, const char* const* expressoes) const {
  // One parse for every expression; the reply is let go before the part found is written out,
  // so that a large reply is never held three times. The reply is read for its elements only:
  // its comments are left out of the tree (and so out of the part found), which spares a reply
  // padded with a large comment the parser's buffer and node for it.
  try {
    fb::xml::ParseOptions opcoes;
    opcoes.keepComments = false;
    const fb::xml::Document doc = fb::xml::Document::parse(resposta, opcoes);
    fb::xml::XPath xp(doc);
    // Binds soap to whatever namespace the reply's root has, so either SOAP version works. The
    // local-name() expressions do not need the prefix and also match a reply that has no envelope.
    xp.setNamespaces(fb::formatMessage("xmlns:soap=\"%s\"", doc.root().namespaceUri()));
    for (const char* const* e = expressoes; *e; ++e) {
      const fb::xml::Node achado = xp.selectFirst(*e);
      if (!achado) continue;
      // Swapping with a temporary releases the buffer at once, whereas clear() would usually keep
      // its capacity.
      std::string().swap(resposta);
      return achado.xml();
    }
  } catch (...) {
    // A reply that cannot be searched goes back as it came.
  }
  // Reached both when no expression matched and when parsing or searching failed; the caller
  // cannot tell these apart from the result.
  return resposta;
}

std::string TqbkNFE50aIntf::ExtrairRetorno(std::string resposta) const {
  // The named replies come before the general Body expression, which would match nearly any
  // envelope and hide them if it stood first. Status and registry replies have no entry of their
  // own here, so they fall to that last expression.
  static const char* const expressoes[] = {
      "//*[local-name()=\"retConsReciNFe\"]", "//*[local-name()=\"retConsSitNFe\"]", "//*[local-name()=\"retEnviNFe\"]",
      "//*[local-name()=\"retInutNFe\"]", "./soap:Envelope/soap:Body/*", nullptr};
  return ExtrairPor(std::move(resposta), expressoes);
}

// ---- layout 4.00 (vm60) ---------------------------------------------------------------------

std::string TqbkNFE60Intf::MontarEnvelope(const std::string& modelo, const std::string& mensagem) const {
  // The 4.00 envelope has a single placeholder, for the message, and carries no state code.
  return fb::formatMessage(ObterTemplate(modelo), mensagem);
}
std::string TqbkNFE60Intf::CompactarXml(const std::string& xml) const { return karstUtils_->CompactarBase64(xml); }
std::string TqbkNFE60Intf::StatusServico() { return Chamar(t60::Status, MontarPedidoStatus()); }
std::string TqbkNFE60Intf::ConsultarNF(const std::string& c) { return Chamar(t60::Consultar, NormalizarXml(MontarPedidoConsultaNF(c))); }
std::string TqbkNFE60Intf::InutilizarNF(const std::string& x) { return Chamar(t60::Inutilizar, NormalizarXml(MontarPedidoInutilizacao(x))); }
std::string TqbkNFE60Intf::EnviarNF(const std::string&, const std::string& xmlLote, bool compactar) {
  // The compressed row here expects the result "nfeAutorizacaoLoteZIPResult", unlike the one
  // EnviarLote uses, so the rows must not be exchanged.
  return Enviar(t60::Enviar, t60::EnviarNFZip, xmlLote, compactar);
}
std::string TqbkNFE60Intf::EnviarLote(const std::string&, const std::string& xmlLote, bool compactar) {
  return Enviar(t60::Enviar, t60::EnviarLoteZip, xmlLote, compactar);
}
std::string TqbkNFE60Intf::ConsultarRecibo(const std::string& r) { return Chamar(t60::Recibo, NormalizarXml(MontarPedidoConsultaRecibo(r))); }
std::string TqbkNFE60Intf::ConsultarCadastro(const std::string& uf, const std::string& g) {
  return Chamar(t60::Cadastro, NormalizarXml(MontarPedidoConsultaCadastro(uf, g)));
}

std::string TqbkNFE60Intf::ExtrairRetorno(std::string resposta) const {
  // Adds retConsStatServ and retConsCad to the 3.10 list. If the Body holds a wrapper around
  // retConsStatServ, this list returns retConsStatServ itself, while the 3.10 list would return
  // the wrapper.
  static const char* const expressoes[] = {
      "//*[local-name()=\"retConsStatServ\"]", "//*[local-name()=\"retConsReciNFe\"]",
      "//*[local-name()=\"retConsSitNFe\"]",   "//*[local-name()=\"retEnviNFe\"]",
      "//*[local-name()=\"retInutNFe\"]",      "//*[local-name()=\"retConsCad\"]",
      "./soap:Envelope/soap:Body/*",           nullptr};
  return ExtrairPor(std::move(resposta), expressoes);
}

// The argument versao picks the class and so the service rows, but ObterTemplate reads
// dados->VersaoManual. The two should agree, or requests would mix the services of one layout with
// the templates of another.
std::unique_ptr<TqbkNFEInterface> CriarInterfaceNFe(TVersaoManual versao, TNFeData* dados,
                                                     fb::platform::TqbkKarstUtils* karstUtils,
                                                     fb::platform::TqbkKarstX* karstX) {
  switch (versao) {
    // vm202a has no class of its own and shares the one of vm30.
    case vm202a:
    case vm30: return std::make_unique<TqbkNFE30Intf>(dados, karstUtils, karstX);
    case vm40: return std::make_unique<TqbkNFE40Intf>(dados, karstUtils, karstX);
    case vm50: return std::make_unique<TqbkNFE50Intf>(dados, karstUtils, karstX);
    case vm50a: return std::make_unique<TqbkNFE50aIntf>(dados, karstUtils, karstX);
    // Leaves the switch for the final return, which also serves any value outside the enum, so the
    // result is never null.
    case vm60: break;
  }
  return std::make_unique<TqbkNFE60Intf>(dados, karstUtils, karstX);
}

}  // namespace fb::nfe
