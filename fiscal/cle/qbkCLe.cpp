/*
 * Builds the XML of a freight cover from the object's fields and a list of 44-digit keys, sends it
 * to the authority's SOAP service, prints it together with the answer, and writes the settings to
 * an INI file. GerarXML checks the fields and fills templates; EnviarCLe takes that text, checks
 * certificate and schema, wraps it, posts it and returns the answer unescaped. The print
 * operations take both texts back, refuse an unauthorised answer and hand the rest to one front
 * end. The connection, utility, server list, print and INI objects are created on first use and
 * then kept, so the methods share them.
 */
#include "fiscal/cle/qbkCLe.h"

#include <algorithm>
#include <filesystem>
#include <optional>
#include <set>
#include <vector>

#include "common/Format.h"
#include "common/Paths.h"
#include "common/Text.h"
#include "fiscal/cle/qbkCLeConsts.h"
#include "fiscal/cle/qbkCLeException.h"
#include "fiscal/cle/qbkCLeImpressao.h"
#include "fiscal/cle/qbkCleUtils.h"
#include "fiscal/nfe/base/qbkNFeException.h"
#include "fiscal/nfe/base/qbkNFeUtils.h"
#include "platform/server/KarstError.h"
#include "platform/server/CertificateStore.h"
#include "platform/server/KarstFamilies.h"

namespace fb::cle {

namespace fs = std::filesystem;

namespace {

// Used as the target namespace when validating by XSD and as the base of the service's WSDL names,
// so both change with it.
constexpr const char* kNfeNs = "http://www.portalfiscal.inf.br/nfe";

// The 27 state codes. The origin and destination of the cover, the vehicle, the trailers and the
// other transport are all checked against this one list.
const char* const kUfs[] = {"AC", "AL", "AM", "AP", "BA", "CE", "DF", "ES", "GO", "MA", "MG", "MS", "MT", "PA",
                            "PB", "PE", "PI", "PR", "RJ", "RN", "RO", "RR", "RS", "SC", "SE", "SP", "TO"};
const char* const kModalidades[] = {"F", "D", "AE", "AQ", "O"};

// Ignores case but does not trim, so callers trim first. An empty text matches no code and is
// refused.
bool ufValida(const std::string& uf) {
  return std::any_of(std::begin(kUfs), std::end(kUfs), [&](const char* u) { return fb::iequals(uf, u); });
}
bool modalidadeValida(const std::string& m) {
  return std::any_of(std::begin(kModalidades), std::end(kModalidades), [&](const char* u) { return fb::iequals(m, u); });
}
// An empty text passes, since it holds no character outside the digits; callers test for emptiness
// or an exact length as well.
bool somenteDigitos(const std::string& s) { return s.find_first_not_of("0123456789") == std::string::npos; }
// 1 to 8 characters, each a digit or a capital letter.
bool placaValida(const std::string& p) {
  // The emptiness test is needed because all_of is true for an empty range. Lower case is refused,
  // so GerarXML raises plates to capitals before asking.
  return !p.empty() && p.size() <= 8 &&
         std::all_of(p.begin(), p.end(), [](char c) { return (c >= '0' && c <= '9') || (c >= 'A' && c <= 'Z'); });
}
// An empty value gives no element at all, which is how an optional field vanishes from a template.
// The value is written unescaped: pass only text already limited to digits or letters, as the CPF,
// CNPJ, plate and state checks do.
std::string tag(const char* name, const std::string& value) {
  return value.empty() ? std::string() : "<" + std::string(name) + ">" + value + "</" + name + ">";
}
[[noreturn]] void falha(const std::string& msg) { throw EqbkCLeException(msg); }

// A comma-delimited list read as a string list's comma text: commas separate items, blanks
// (any character up to the space) between items separate them too and are skipped around
// them, and a double-quoted item may hold either ("" inside stands for one quote). Empty items
// between commas are kept.
std::vector<std::string> dividirLista(const std::string& text) {
  std::vector<std::string> items;
  std::size_t p = 0, n = text.size();
  // Tests the index itself, so it may be called at the end of the text. The unsigned cast keeps
  // the bytes of accented UTF-8 letters above the space instead of turning them negative.
  auto blank = [&](std::size_t i) { return i < n && static_cast<unsigned char>(text[i]) >= 1 && static_cast<unsigned char>(text[i]) <= ' '; };
  while (blank(p)) ++p;
  // One item per turn, then the separator after it. The text a, "b c",,d gives four items: a, then
  // b c from the quotes, then an empty one because the next turn starts on a comma, then d.
  while (p < n) {
    std::string s;
    if (text[p] == '"') {
      ++p;
      while (p < n) {
        if (text[p] == '"') {
          // A doubled quote adds one quote and the item goes on; a single one closes it. Without a
          // closing quote the item runs to the end of the text, commas included.
          if (p + 1 < n && text[p + 1] == '"') {
            s += '"';
            p += 2;
            continue;
          }
          ++p;
          break;
        }
        s += text[p++];
      }
    } else {
      // Unquoted items end at a blank or a comma, so two keys separated only by a space or a line
      // break are two items.
      std::size_t start = p;
      while (p < n && static_cast<unsigned char>(text[p]) > ' ' && text[p] != ',') ++p;
      s = text.substr(start, p - start);
    }
    items.push_back(s);
    while (blank(p)) ++p;
    if (p < n && text[p] == ',') {
      // A comma as the very last byte leaves no further turn of the loop, so the empty item after
      // it is added here: "a," gives a and an empty item.
      if (p + 1 == n) items.emplace_back();
      do ++p;
      while (blank(p));
    }
  }
  return items;
}

}  // namespace

TqbkCle::TqbkCle() {
  // The handler captures this, so the object must stay where it was built. It updates a connection
  // that already exists; one created later takes the name in Servidor(). A name that is not blank
  // is verified at once, so assigning one can raise EqbkCertStoreException.
  nomeCertificado_.SetOnTextChange([this](const std::string& text) {
    if (servidor_) {
      servidor_->SignerSettings().NomeCertificado = text;
      servidor_->HttpSettings().NomeCertificado = text;
    }
    if (!fb::trim(text).empty()) VerificarCertificado();
  });
}

TqbkCle::~TqbkCle() = default;

// The default is written back into the caller's string when that is empty, so it persists after
// the call. The adjusted path is only returned; the stored text is not adjusted.
std::string TqbkCle::pasta(std::string& stored, const char* padrao) {
  if (stored.empty()) stored = padrao;
  return fb::nfe::AjustarCaminho(stored);
}

// The field keeps the path as it was given, which is also what SalvarConfiguracoes writes; only
// the caller gets the adjusted form.
std::string TqbkCle::ArquivoServidoresProd() const { return fb::nfe::AjustarCaminho(arquivoServidoresProd_); }
std::string TqbkCle::ArquivoServidoresHom() const { return fb::nfe::AjustarCaminho(arquivoServidoresHom_); }

// Before the connection exists the PIN is only kept here, and Servidor() hands it over when it
// creates one.
void TqbkCle::SetPinCode(const std::string& v) {
  pinCode_ = v;
  if (servidor_) {
    servidor_->SignerSettings().PinCode = v;
    servidor_->HttpSettings().PinCode = v;
  }
}

// Fields such as Proxy, Senha and TimeOut are copied on every call, so a change to them reaches
// the connection at its next use. Go through this method rather than servidor_ when calling the
// service, or stale settings may be used.
fb::platform::TqbkNFeKarstX& TqbkCle::Servidor() {
  if (!servidor_) servidor_ = std::make_unique<fb::platform::TqbkNFeKarstX>();
  // The settings of the moment, on every use, in this order.
  auto& http = servidor_->HttpSettings();
  auto& signer = servidor_->SignerSettings();
  http.ConexaoSegura = ConexaoSegura;
  http.TipoCertificado = static_cast<int>(TipoCertificado);
  signer.TipoCertificado = static_cast<int>(TipoCertificado);
  signer.PinCode = pinCode_;
  http.PinCode = pinCode_;
  http.Proxy = Proxy;
  http.Senha = Senha;
  http.TimeOut = TimeOut;
  http.Usuario = Usuario;
  http.IgnoreInvalidCertificates = IgnoreInvalidCertificates;
  // A blank name leaves the connection's own name untouched here; the change handler set in the
  // constructor is what passes a blank one on.
  std::string nome = nomeCertificado_.Text();
  if (!fb::trim(nome).empty()) {
    http.NomeCertificado = nome;
    signer.NomeCertificado = nome;
  }
  return *servidor_;
}

// The log handler looks up OnLog at each message, so OnLog may be set or replaced after this
// object exists. Note the changed order of the arguments: OnLog takes the id and file before the
// content.
fb::platform::TqbkNFeKarstUtils& TqbkCle::Utils() {
  if (!utils_) {
    utils_ = std::make_unique<fb::platform::TqbkNFeKarstUtils>();
    utils_->SetOnLogContent([this](const std::string& kind, const std::string& content, const std::string& file,
                                   const std::string& id) {
      if (OnLog) OnLog(kind, id, file, content);
    });
  }
  return *utils_;
}

// Every standard exception, one raised while preparing the connection included, becomes
// EqbkCertStoreException with the same message, so callers have one type to catch.
void TqbkCle::VerificarCertificado() {
  try {
    Servidor().VerificarCertificado();
  } catch (const std::exception& e) {
    throw EqbkCertStoreException(e.what());
  }
}

std::string TqbkCle::CarregarTemplate(const std::string& nome) {
  std::string folder = DiretorioTemplates();
  if (!folder.empty() && folder.back() != '/') folder += '/';
  return TqbkCLeXMLUtils::CarregarTemplate(folder + nome);
}

// Clears what belongs to one cover: destination, carrier and both transport modes. The origin
// state, certificate, folders and environment stay for the next one.
void TqbkCle::LimparDados() {
  ufDestino_.clear();
  transportador_ = TqbkCleTransportador();
  modalidade_.Rodoviario() = TqbkCleModRodoviario();
  modalidade_.Outro() = TqbkCleModOutro();
}

// --- The cover ---------------------------------------------------------------------------------

std::string TqbkCle::GerarXML(const std::string& chaves) {
  // Checks run in a fixed order and the first failure throws, so one message is reported at a time
  // and no partial XML is returned.
  if (fb::trim(chaves).empty()) falha("Lista de chaves está vazia");
  std::string modelo = CarregarTemplate("EnviCle.xml");
  std::string tpAmb = Ambiente == akProducao ? "1" : "2";

  // Exactly one of the two documents must be filled. Only digits and length are checked (11 for a
  // CPF, 14 for a CNPJ), not the check digits.
  std::string cpf = fb::trim(transportador_.CPF), cnpj = fb::trim(transportador_.CNPJ);
  if (cpf.empty() && cnpj.empty()) falha("Favor preencher o CPF ou o CNPJ do Transportador");
  if (!cpf.empty() && !cnpj.empty()) falha("Favor preencher somente o CPF ou o CNPJ do Transportador");
  if (!cpf.empty()) {
    if (!somenteDigitos(cpf)) falha("CPF do Transportador deve conter apenas números");
    if (cpf.size() != 11) falha("CPF do Transportador deve conter 11 dígitos");
  } else {
    if (!somenteDigitos(cnpj)) falha("CNPJ do Transportador deve conter apenas números");
    if (cnpj.size() != 14) falha("CNPJ do Transportador deve conter 14 dígitos");
  }
  // One of these is always empty by now, so its place in the template is left without an element.
  std::string tagCpf = tag("CPF", cpf), tagCnpj = tag("CNPJ", cnpj);
  std::string nome = fb::trim(transportador_.Nome);
  if (nome.empty()) falha("Favor preencher o Nome do Transportador");
  // Escaped because the name is free text: an ampersand in a company name would otherwise make the
  // XML malformed.
  nome = TqbkCLeXMLUtils::EscaparXml(nome);
  std::string fantasia = transportador_.Fantasia.empty()
                             ? std::string()
                             : "<xFant>" + TqbkCLeXMLUtils::EscaparXml(transportador_.Fantasia) + "</xFant>";

  const auto& rod = modalidade_.Rodoviario();
  // Trimmed and raised to capitals before any check, so " abc1d23 " is accepted and written as
  // ABC1D23.
  std::string placa = fb::upper(fb::trim(rod.PlacaVeiculo)), ufVeic = fb::upper(fb::trim(rod.UFVeiculo)),
              placa1 = fb::upper(fb::trim(rod.PlacaCarreta)), uf1 = fb::upper(fb::trim(rod.UFCarreta)),
              placa2 = fb::upper(fb::trim(rod.PlacaCarreta2)), uf2 = fb::upper(fb::trim(rod.UFCarreta2));
  const auto& out = modalidade_.Outro();
  std::string modal = fb::trim(out.Modalidade), ufTransp = fb::trim(out.UFTransporte),
              ident = fb::trim(out.IdentMeioTransporte);
  // One filled field is enough to choose a mode. A trailer plate alone makes this a road cover,
  // which is then refused for its missing vehicle plate rather than for having no mode.
  bool temRodoviario = !(placa + ufVeic + placa1 + uf1 + placa2 + uf2).empty();
  bool temOutro = !(modal + ufTransp + ident).empty();
  if (temRodoviario && temOutro)
    falha("Favor preencher os dados apenas da modalidade Rodoviário ou apenas da modalidade Outros");
  if (!temRodoviario && !temOutro) falha("Favor preencher os dados da modalidade Rodoviário ou da modalidade Outros");

  std::string blocoRodoviario, blocoOutro;
  if (temRodoviario) {
    if (placa.empty()) falha("Favor preencher o campo de Placa do Veículo");
    if (!placaValida(placa)) falha("Placa do veículo é inválida");
    if (ufVeic.empty()) falha("Favor preencher o campo de UF do Veículo");
    if (!ufValida(ufVeic)) falha("UF do veículo é inválida");
    // Trailer fields are optional and each is checked by itself; an empty one gives no element
    // through tag().
    if (!placa1.empty() && !placaValida(placa1)) falha("Placa da carreta é inválida");
    if (!uf1.empty() && !ufValida(uf1)) falha("UF da carreta é inválida");
    if (!placa2.empty() && !placaValida(placa2)) falha("Placa da segunda carreta é inválida");
    if (!uf2.empty() && !ufValida(uf2)) falha("UF da segunda carreta é inválida");
    // The values go into the template by position, so a change to the placeholders of
    // rodoviario.xml must be matched here.
    blocoRodoviario = fb::formatMessage(CarregarTemplate("rodoviario.xml"), placa, ufVeic, tag("pCarreta", placa1),
                                        tag("cUFCarreta", uf1), tag("pCarreta2", placa2), tag("cUFCarreta2", uf2));
  } else {
    // Unlike the road trailers, all three fields of this mode are required.
    if (modal.empty()) falha("Favor preencher o campo de Modalidade de transporte");
    if (!modalidadeValida(modal)) falha("Modalidade de transporte é inválida");
    if (ufTransp.empty()) falha("Favor preencher o campo de UF do transporte");
    if (!ufValida(ufTransp)) falha("UF do transporte é inválida");
    if (ident.empty()) falha("Favor preencher o campo de Identificação do transporte");
    // Only the identification is free text and needs escaping; the other two have just matched
    // fixed lists.
    blocoOutro = fb::formatMessage(CarregarTemplate("outro.xml"), modal, ufTransp, TqbkCLeXMLUtils::EscaparXml(ident));
  }

  std::string origem = fb::trim(ufOrigem_), destino = fb::trim(ufDestino_);
  if (!ufValida(origem)) falha("UF de origem é inválida");
  if (!ufValida(destino)) falha("UF de destino é inválida");

  // Keys: items numbered from 1, empty ones included; an empty item is skipped.
  std::vector<std::string> aceitas;
  std::string elementos;
  // Counting empty items keeps the number in a message equal to the place in the caller's list: in
  // a valid key, an empty item and then 12a, the message names key 3.
  int numero = 0;
  for (const std::string& item : dividirLista(chaves)) {
    ++numero;
    std::string chave = fb::trim(item);
    if (chave.empty()) continue;
    if (!somenteDigitos(chave)) falha("A " + std::to_string(numero) + "ª chave do lote deve conter apenas números");
    if (chave.size() != 44) falha("A " + std::to_string(numero) + "ª chave" + " do lote não está com 44 caracteres");
    aceitas.push_back(chave);
    elementos += "<chvAcesso>" + chave + "</chvAcesso>";
  }
  // Every key has 44 digits by now: a key inside a later one is the same key.
  std::set<std::string> vistas;
  // Insertion reports false for a key already in the set. This runs after the loop, so a malformed
  // key anywhere in the list is reported before a repeated one.
  for (const auto& c : aceitas)
    if (!vistas.insert(c).second) falha("Não foi possível montar o XML: Contém chaves repetidas no lote");
  // Catches a list made only of separators: ",," passes the blank test at the top but splits into
  // empty items, all of them skipped.
  if (aceitas.empty()) falha("Lista de chaves não contém nenhuma chave");

  // Ten values in the order EnviCle.xml expects. Both transport blocks are passed and one of them
  // is empty.
  return fb::formatMessage(modelo, tpAmb, tagCpf, tagCnpj, nome, fantasia, blocoRodoviario, blocoOutro, origem, destino,
                           elementos);
}

// --- Sending -----------------------------------------------------------------------------------

std::string TqbkCle::EnviarCLe(const std::string& xml) {
  if (xml.empty()) throw EqbkCLeException("Falha ao enviar CL-e, Xml vazio.");
  // Certificate and schema are checked before anything is logged or sent, so a refused cover
  // leaves no request log from this method.
  ValidarAntesEnvio(xml);
  std::string corpo = MontarCleCadastroLote(xml);
  auto& u = Utils();
  u.DefinirSalvarLogs(true);
  std::string nome = u.NomearLog("env-cle", "");
  // The request is logged before it is sent, so the log exists even when the service fails. A
  // failure to write this one does stop the sending, as nothing has gone out yet.
  u.SalvarLog(corpo, "env-cle", DiretorioLog(), nome, "");
  std::string resposta = EnviarCleCadastro(corpo);
  // The answer is the only record of the cover the authority made (the service has no query): a
  // reply log the disk refuses does not lose it.
  try {
    u.SalvarLog(resposta, "rec", DiretorioLog(), "", "");
  } catch (const std::exception& e) {
    // The handler gets the path of the file that failed when the exception carries one, otherwise
    // the log folder. It must not throw: an exception from it would leave the method before the
    // answer is returned.
    const std::optional<fb::FileWriteError> arquivo = fb::fileWriteErrorIn(e);
    if (OnFalhaLog) OnFalhaLog("rec", arquivo ? arquivo->path().string() : DiretorioLog(), e.what());
  }
  return TqbkCLeXMLUtils::ExtrairConteudoEscapado(resposta);
}

void TqbkCle::ValidarAntesEnvio(const std::string& xml) {
  VerificarCertificado();
  // The certificate is verified on every sending, the schema only when the setting asks for it.
  if (ValidarEsquemaAntesEnvio) ValidarEsquema(xml, "ENVIO");
}

std::string TqbkCle::MontarCleCadastroLote(const std::string& xml) {
  std::string corpo = fb::formatMessage(CarregarTemplate("cleCadastroLote.xml"), xml);
  // Reduces the text to its document element, because it goes inside the SOAP envelope, where an
  // XML declaration may not stand.
  TqbkCLeXMLUtils::ObterElementoRaiz(corpo, corpo);
  return corpo;
}

std::string TqbkCle::EnviarCleCadastro(const std::string& corpo) {
  std::string envelope = fb::formatMessage(CarregarTemplate("envelope_soap.xml"), corpo);
  const std::string wsdl = std::string(kNfeNs) + "/wsdl/CleCadastro";
  try {
    std::string url = ObterUrlServidor("CleCadastro");
    return Servidor().ChamarServico(url, envelope, wsdl + "/cleCadastroLote", "cleCadastroLoteResponse", wsdl);
  } catch (const std::exception& e) {
    // A failing lookup raises its own error; any other failure keeps its cause in the message.
    ObterUrlServidor("CleCadastro");
    // Reached only when the second lookup succeeds, so the address was found and the failure lies
    // elsewhere.
    throw EqbkCLeAddressException(std::string("Erro ao enviar Cle ao WebService - ") + e.what());
  }
}

std::string TqbkCle::ObterUrlServidor(const std::string& servico) {
  std::string arquivo = Utils().ExpandirCaminho(Ambiente == akProducao ? ArquivoServidoresProd() : ArquivoServidoresHom());
  // With an error code, a path that cannot be examined counts as a missing file instead of raising
  // a filesystem exception.
  std::error_code ec;
  if (!fs::is_regular_file(arquivo, ec))
    throw CreateFmt<EqbkFileNotFoundException>("O arquivo de servidores informado não existe: %s", arquivo);
  // Read once; again only when another file is named.
  if (!servidores_ || servidoresNome_ != arquivo) {
    // Changing the environment switches file when the two names differ. Edits made to the same
    // file are not picked up while this object keeps it loaded.
    servidores_ = std::make_unique<fb::IniFile>(arquivo);
    servidoresNome_ = arquivo;
  }
  // The origin state is the section and the service name the key: for SP, the CleCadastro entry of
  // section SP.
  std::string url = servidores_->readString(ufOrigem_, servico);
  if (url.empty())
    throw CreateFmt<EqbkCLeAddressException>("Servidor para %s não definido no arquivo: %s", servico, arquivo);
  return url;
}

void TqbkCle::ValidarEsquema(const std::string& xml, const std::string& comando) {
  auto& u = Utils();
  try {
    // A text that names its own schema is validated by that, looked up in the schema folder; any
    // other goes by the file mapped to the command.
    if (xml.find("schemaLocation=") != std::string::npos)
      u.ValidarPorSchemaLocation(xml, DiretorioEsquemas());
    else
      u.ValidarPorXsd(xml, kNfeNs, ObterArquivoEsquema(comando));
  } catch (const std::exception& e) {
    // Taken before throwing, so that the caller who catches the exception can still read the
    // detailed errors. Only a failure writes this field.
    errosValidador_ = u.ObterErrosValidacao();
    throw EqbkSchemaValidationException(e.what());
  }
}

std::string TqbkCle::ObterArquivoEsquema(const std::string& comando) {
  std::string pastaEsquemas = DiretorioEsquemas();
  if (!pastaEsquemas.empty() && pastaEsquemas.back() != '/') pastaEsquemas += '/';
  std::string mapping = pastaEsquemas + "Mapping.txt";
  std::error_code ec;
  if (!fs::is_regular_file(mapping, ec))
    throw CreateFmt<EqbkCLeFileNotFoundException>("Arquivo %s utilizado na validação de esquema, não foi encontrado",
                                                  mapping);
  // Read anew on each call, so edits to the mapping take effect at once. The value, such as the
  // one for ENVIO, is a file name relative to the schema folder.
  std::string arquivo = fb::IniFile(mapping).readString("ValidarXML", comando);
  if (arquivo.empty())
    throw CreateFmt<EqbkCleCheckParams>("Não foi encontrado mapeamento de XSD para o comando %s ", comando);
  return pastaEsquemas + arquivo;
}

// --- Printing ----------------------------------------------------------------------------------

TqbkCLeImpressao& TqbkCle::Impressao() {
  if (!frente_) frente_ = std::make_unique<TqbkCLeImpressao>();
  return *frente_;
}

void TqbkCle::PrepararParametrosImpressao() {
  const TCLeSettings& s = impressao_;
  // Each print starts from a cleared list of name=value lines. Callers add their own lines, such
  // as the printer, after this call or they would be lost.
  parametrosImpressao_.clear();
  parametrosImpressao_.push_back("QtdeCopias=" + std::to_string(s.QtdeCopias));
  std::string modelo = s.ModeloRTM;
  // A blank model setting falls back to the standard model under the template folder; the setting
  // itself is not changed.
  if (fb::trim(modelo).empty()) modelo = Utils().ExpandirCaminho(DiretorioTemplates() + "\\Impressao\\ModeloCLe.rtm");
  parametrosImpressao_.push_back("ArquivoRtm=" + modelo);
  parametrosImpressao_.push_back("LogotipoEmitente=" + s.LogotipoEmitente);
}

std::string TqbkCle::PrepararDadosImpressao(const std::string& xmlEnvio, const std::string& xmlRetorno) {
  auto& u = Utils();
  std::string env = u.LerXml(xmlEnvio), ret = u.LerXml(xmlRetorno);
  // Captures both texts by reference, so the second call checks them as they stand after
  // unwrapping.
  auto validar = [&] {
    if (!u.XmlValido(env)) throw EqbkCLeException("XML de envio inválido");
    if (!u.XmlValido(ret)) throw EqbkCLeException("XML de retorno inválido");
  };
  validar();
  // The sent text may still be wrapped in its batch element; its data part is then taken out by
  // XPath. When the query finds none, the text goes on unchanged.
  if (env.find("<cleCadastroLote") != std::string::npos) {
    std::string dados;
    if (u.ConsultarXPath(env, ".//kvx:cleDadosMsg", false,
                         "xmlns:kvx=\"" + std::string(kNfeNs) + "/wsdl/CleCadastro\"", dados))
      env = dados;
  }
  // Unwrapped and reduced to the document element; a text that is no longer XML stays as it is
  // and is refused by the check that follows.
  for (std::string* t : {&env, &ret}) {
    *t = TqbkCLeXMLUtils::ExtrairConteudoEscapado(*t);
    if (u.XmlValido(*t)) TqbkCLeXMLUtils::ObterElementoRaiz(*t, *t);
  }
  validar();
  // Read from the answer's own root, and only 129 lets the cover be printed.
  if (TqbkCLeXMLUtils::CampoDaRaiz("cStat", ret) != "129") throw EqbkCLeException("A CLe não está Autorizada.");
  // Puts both texts under one root so that imprimirCapa can pick each by element name. This works
  // because a declaration, which could not stand here, was dropped with the reduction to the root
  // element.
  return fb::formatMessage("<xmlPrint><xml1>%s</xml1><xml2>%s</xml2></xmlPrint>", env, ret);
}

void TqbkCle::imprimirCapa(const std::string& xmlEnvio, const std::string& xmlRetorno,
                           int (TqbkCLeImpressao::*operacao)()) {
  // Runs before the front end is touched, so an invalid or unauthorised pair throws without
  // changing what it holds. The parameter list must already be complete.
  const std::string xml = PrepararDadosImpressao(xmlEnvio, xmlRetorno);
  std::string params;
  for (const auto& linha : parametrosImpressao_) params += linha + "\r\n";
  std::string capa, resposta;
  // Takes the first enviCLe and the first retCadCLe of the joined text, the sent cover and its
  // answer.
  TqbkCLeXMLUtils::ObterNo(0, "enviCLe", capa, xml);
  TqbkCLeXMLUtils::ObterNo(0, "retCadCLe", resposta, xml);
  auto& front = Impressao();
  // The front end is reused between prints, so parameters, cover and answer are all replaced
  // before the operation runs.
  front.SetParams(params);
  front.SetXML(capa);
  front.XMLRet = resposta;
  (front.*operacao)();
}

void TqbkCle::Imprimir(const std::string& xmlEnvio, const std::string& xmlRetorno, const std::string& impressora) {
  PrepararParametrosImpressao();
  parametrosImpressao_.push_back("Impressora=" + impressora);
  imprimirCapa(xmlEnvio, xmlRetorno, &TqbkCLeImpressao::Imprimir);
}

void TqbkCle::ExportarPDF(const std::string& xmlEnvio, const std::string& xmlRetorno, const std::string& arquivo) {
  PrepararParametrosImpressao();
  impressao_.SalvarComo = arquivo;
  // The caller is asked for a name only when none was given and a chooser is set.
  if (impressao_.SalvarComo.empty() && EscolherArquivo) {
    fb::nfe::TDialogoSalvarArquivo d;
    d.ExtensaoPadrao = "pdf";
    d.Filtro = "Arquivo PDF (*.pdf)|*.pdf";
    d.ConfirmarSobrescrita = true;
    d.CaminhoDeveExistir = true;
    impressao_.SalvarComo = EscolherArquivo(d);
  }
  // No name, as when the choice is cancelled, ends the export quietly: nothing is checked or
  // produced and no error is raised.
  if (impressao_.SalvarComo.empty()) return;
  parametrosImpressao_.push_back("SalvarComo=" + impressao_.SalvarComo);
  imprimirCapa(xmlEnvio, xmlRetorno, &TqbkCLeImpressao::Exportar);
}

void TqbkCle::Visualizar(const std::string& xmlEnvio, const std::string& xmlRetorno) {
  PrepararParametrosImpressao();
  imprimirCapa(xmlEnvio, xmlRetorno, &TqbkCLeImpressao::Visualizar);
}

void TqbkCle::EditarModelo(const std::string& xmlEnvio, const std::string& xmlRetorno) {
  PrepararParametrosImpressao();
  imprimirCapa(xmlEnvio, xmlRetorno, &TqbkCLeImpressao::Editar);
}

// --- Settings file -----------------------------------------------------------------------------

std::string TqbkCle::ObterNomeArquivoConfiguracao(const std::string& nome) {
  std::string programa = fb::nfe::DiretorioPrograma();
  if (!programa.empty() && programa.back() != '/') programa += '/';
  const char* arquivoPadrao = "cleConfig.ini";
  // The candidates are tried in order: a blank name gives the default file beside the program,
  // then come an existing file, a folder, and a file of the same name beside the program.
  if (fb::trim(nome).empty()) return programa + arquivoPadrao;
  const std::string n = fb::toPosixPath(nome);
  std::error_code ec;
  if (fs::is_regular_file(n, ec)) return Utils().NormalizarCaminho(n);
  // A folder, with or without its closing delimiter: the file inside it.
  if (fs::is_directory(n, ec)) return (n.back() == '/' ? n : n + "/") + arquivoPadrao;
  // With /dados/loja.ini missing, a loja.ini in the program folder is used; if that is missing
  // too, the name comes back as given.
  const std::string parte = fs::path(n).filename().string();
  if (!parte.empty() && fs::is_regular_file(programa + parte, ec)) return programa + parte;
  return nome;
}

// Opens the default file only when no other is held, so after SaveConfig with a name this returns
// that named file.
fb::IniFile& TqbkCle::ConfigINI() {
  if (!configIni_) {
    fb::IniFile::Options o;
    o.secret = true;
    configIni_ = std::make_unique<fb::IniFile>(ObterNomeArquivoConfiguracao(""), o);
  }
  return *configIni_;
}

void TqbkCle::SaveConfig(const std::string& nome) {
  try {
    if (!nome.empty()) {
      fb::IniFile::Options o;
      o.secret = true;
      // Lets go of the former file before the next is opened. The new one stays current, so a
      // later SaveConfig with an empty name writes to it again.
      configIni_.reset();
      configIni_ = std::make_unique<fb::IniFile>(ObterNomeArquivoConfiguracao(nome), o);
    }
    fb::IniFile& ini = ConfigINI();
    SalvarConfiguracoes(ini);
    ini.save();
  } catch (const EqbkCLeConfigException&) {
    throw;
  } catch (const std::exception& e) {
    // Other failures are turned into the configuration exception with their message kept; one that
    // already has that type passes through unchanged above.
    throw EqbkCLeConfigException(e.what());
  }
}

void TqbkCle::SalvarConfiguracoes(fb::IniFile& ini) {
  // The default section name is stored in the field, not just used here, so later readers of
  // SectionINI see it too.
  if (SectionINI.empty()) SectionINI = kSecaoCLe;
  const std::string s = SectionINI;
  auto& u = Utils();
  // Passwords take the PIN's encoding, as "PinCode" does.
  auto segredo = [&](const std::string& v) { return u.CodificarPin(v); };
  // Works on a copy: the first line break is taken out so that a single name fits on one INI line,
  // and the certificate field keeps its text.
  std::string nomes = nomeCertificado_.Text();
  if (auto p = nomes.find("\r\n"); p != std::string::npos) nomes.erase(p, 2);
  ini.writeString(s, "Repositorio", fb::platform::RepositorioTipoCertificado(static_cast<int>(TipoCertificado)));
  ini.writeString(s, "UFOrigem", ufOrigem_);
  ini.writeString(s, "CNPJ", CNPJ);
  ini.writeString(s, "ArquivoServidoresHom", arquivoServidoresHom_);
  ini.writeString(s, "ArquivoServidoresProd", arquivoServidoresProd_);
  // The same codes GerarXML writes in the cover: 1 for production, 2 for anything else.
  ini.writeInteger(s, "Ambiente", Ambiente == akProducao ? 1 : 2);
  ini.writeString(s, "DiretorioLog", diretorioLog_);
  ini.writeBool(s, "ValidarEsquema", ValidarEsquemaAntesEnvio);
  ini.writeString(s, "DiretorioTemplates", diretorioTemplates_);
  ini.writeString(s, "DiretorioEsquemas", diretorioEsquemas_);
  ini.writeString(s, "NomeCertificado", nomes);
  ini.writeString(s, "PinCode", segredo(pinCode_));
  ini.writeBool(s, "ConexaoSegura", ConexaoSegura);
  ini.writeString(s, "Proxy", Proxy);
  ini.writeString(s, "Senha", segredo(Senha));
  ini.writeString(s, "Usuario", Usuario);
  ini.writeInteger(s, "TimeOut", TimeOut);

  // Created when absent, so the mail section is written with that object's initial values even if
  // mail was never set up.
  if (!emailSettings_) emailSettings_ = std::make_unique<TqbkEmailSettings>();
  const TqbkEmailSettings& m = *emailSettings_;
  // Mail settings go to their own fixed section, whatever SectionINI holds.
  ini.writeString(kSecaoMail, "Servidor", m.ServidorSmtp());
  ini.writeString(kSecaoMail, "EmailRemetente", m.EmailRemetente());
  ini.writeString(kSecaoMail, "Assunto", m.Assunto());
  ini.writeString(kSecaoMail, "Mensagem", m.Mensagem());
  ini.writeString(kSecaoMail, "Usuario", m.Usuario());
  ini.writeString(kSecaoMail, "Senha", segredo(m.Senha()));
  ini.writeInteger(kSecaoMail, "TimeOut", m.TimeOut());
  ini.writeString(kSecaoMail, "EmailDestinatario", m.EmailDestinatario());
  ini.writeString(kSecaoMail, "CCo", m.CCo());
  ini.writeString(kSecaoMail, "CC", m.CC());
  ini.writeBool(kSecaoMail, "Autenticacao", m.Autenticacao());
  ini.writeInteger(kSecaoMail, "Porta", m.Porta());
}

}  // namespace fb::cle
