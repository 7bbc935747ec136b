// TqbkMDFe: signing, sending, the receipt query and the recipient XML of an authorised manifest.
#include <cstring>
#include <exception>
#include <map>
#include <filesystem>
#include <cctype>
#include <system_error>

#include "common/Encoding.h"
#include "common/Paths.h"
#include "common/Text.h"
#include "common/xml/TagEnd.h"
#include "common/xml/XPath.h"
#include "common/xml/XmlDocument.h"
#include "common/xml/XmlOutside.h"
#include "fiscal/mdfe/qbkMDFe.h"
#include "fiscal/mdfe/qbkMDFeConsts.h"
#include "fiscal/mdfe/qbkMDFeException.h"
#include "fiscal/mdfe/qbkMDFeUtils.h"
#include "platform/server/SoapMessage.h"

namespace fb::mdfe {
namespace fs = std::filesystem;

namespace {

bool somenteDigitos(const std::string& t) {
  return !t.empty() && t.find_first_not_of("0123456789") == std::string::npos;
}

// A receipt (15 digits) or an access key (44 digits): the only numbers that name a file.
bool nomeiaArquivo(const std::string& numero) { return fb::platform::TqbkKarstUtils::NumeroNomeiaMarcador(numero); }

std::size_t caracteres(const std::string& texto) { return fb::utf8Decode(texto).size(); }

// ASCII letters in lower case; every other byte as it is (positions stay those of the text).
std::string minusculasAscii(std::string t) {
  for (char& c : t)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return t;
}

// Position of the first occurrence of `agulha` in `texto` from `de`, letter case ignored.
std::size_t acharSemCaso(const std::string& texto, const std::string& agulha, std::size_t de = 0) {
  return minusculasAscii(texto).find(minusculasAscii(agulha), de);
}

// The source spans [begin, end) of the child elements of the document element, in their order,
// as they stand in the text (which must be well-formed: comments, CDATA sections, processing
// instructions and quoted attribute values are skipped as such).
std::vector<std::pair<std::size_t, std::size_t>> filhosDaRaiz(std::string_view t) {
  std::vector<std::pair<std::size_t, std::size_t>> r;
  int profundidade = 0;
  std::size_t inicioFilho = 0;
  std::size_t i = 0;
  auto pular = [&](const char* fim) {
    const std::size_t p = t.find(fim, i);
    i = p == std::string_view::npos ? t.size() : p + std::strlen(fim);
  };
  while ((i = t.find('<', i)) != std::string_view::npos) {
    if (t.compare(i, 4, "<!--") == 0) {
      pular("-->");
    } else if (t.compare(i, 9, "<![CDATA[") == 0) {
      pular("]]>");
    } else if (t.compare(i, 2, "<?") == 0) {
      pular("?>");
    } else if (t.compare(i, 2, "<!") == 0) {
      pular(">");
    } else if (t.compare(i, 2, "</") == 0) {
      pular(">");
      if (--profundidade == 1) r.emplace_back(inicioFilho, i);
    } else {
      const std::size_t inicio = i;
      const std::size_t j = fb::xml::tagEnd(t, i + 1);
      const bool vazio = j > 0 && j < t.size() && t[j - 1] == '/';
      i = j < t.size() ? j + 1 : t.size();
      if (++profundidade == 2) inicioFilho = inicio;
      if (vazio && --profundidade == 1) r.emplace_back(inicioFilho, i);
    }
  }
  return r;
}

// True when the text parses; its comments are not kept while it is parsed (the tree is only looked
// at), so that a large one in a reply is not held twice more.
bool bemFormado(std::string_view texto) {
  fb::xml::ParseOptions opcoes;
  opcoes.keepComments = false;
  try {
    fb::xml::Document::parse(texto, opcoes);
    return true;
  } catch (const fb::xml::XmlError&) {
    return false;
  }
}

// The source text of the first child of the document element whose text holds the key.
std::string filhoComChave(std::string_view texto, const std::string& chave) {
  if (fb::isBlank(texto) || !bemFormado(texto)) return {};
  for (const auto& [a, b] : filhosDaRaiz(texto)) {
    std::string filho(texto.substr(a, b - a));
    if (acharSemCaso(filho, chave) != std::string::npos) return filho;
  }
  return {};
}

// The status of each protocol the reply carries as its own (its infProt's cStat) by the key it
// names (chMDFe); a key carried twice keeps the first.
std::map<std::string, std::string> statusPorChave(std::string_view texto) {
  std::map<std::string, std::string> r;
  for (const auto& p : fb::xml::replyProtocols(texto, "protMDFe", {"chMDFe", "cStat"}))
    r.emplace(p.fields[0], p.fields[1]);
  return r;
}

// How many protocols of a reply carry the key (their chMDFe, read as XML).
std::size_t protocolosDaChave(std::string_view texto, const std::string& chave) {
  std::size_t n = 0;
  for (const auto& p : fb::xml::fieldsOfElements(texto, "infProt", {"chMDFe"}))
    if (p[0] == chave) ++n;
  return n;
}

// The QR text of a reply in a CDATA section, when it is not in one yet (a raw "&" would not parse):
// the text itself when it needs no change, else the changed text, kept in `ajustado`.
std::string_view AjustarQrCodeCData(std::string_view texto, std::string& ajustado) {
  if (texto.find("<qrCodMDFe>") == std::string_view::npos ||
      texto.find("<qrCodMDFe><![CDATA[") != std::string_view::npos)
    return texto;
  ajustado = fb::replaceAll(fb::replaceAll(texto, "<qrCodMDFe>", "<qrCodMDFe><![CDATA["), "</qrCodMDFe>",
                            "]]></qrCodMDFe>");
  return ajustado;
}

}  // namespace

// ---- shared steps ---------------------------------------------------------------------------

void TqbkMDFe::ConfigurarAssinador(const std::string& elemento) {
  std::string pasta = DiretorioTemplates();
  IncluirBarraFinal(pasta);
  PrepararAssinatura(elemento);
  ObterKarstX().SignerSettings().ArquivoElementosPermitidos = pasta + "elementospermitidosc.txt";
}

std::string TqbkMDFe::LimparParaAssinatura(const std::string& xml) {
  auto& u = ObterKarstUtils();
  return u.LimparXmlFinal(u.LimparXml(u.RemoverAcentos(xml, CaracteresRemoverAcentos)));
}

namespace {

bool caractereDeNome(char c) {
  return std::isalnum(static_cast<unsigned char>(c)) || c == '_' || c == '.' || c == '-' ||
         static_cast<unsigned char>(c) >= 0x80;
}

// The start of the tag whose local name begins at i ("<name" or "<prefix:name", followed by a
// blank, "/" or ">"), with the prefix and its colon in *prefixo; npos when i is not such a name.
std::size_t inicioDaTag(const std::string& t, std::size_t i, std::size_t tamanho, std::string* prefixo) {
  const std::size_t fim = i + tamanho;
  if (fim >= t.size()) return std::string::npos;
  const char depois = t[fim];
  if (!(depois == '/' || depois == '>' || std::isspace(static_cast<unsigned char>(depois)))) return std::string::npos;
  if (i == 0) return std::string::npos;
  if (t[i - 1] == '<') {
    if (prefixo) prefixo->clear();
    return i - 1;
  }
  if (t[i - 1] != ':') return std::string::npos;
  std::size_t j = i - 1;
  while (j > 0 && caractereDeNome(t[j - 1])) --j;
  if (j == 0 || j == i - 1 || t[j - 1] != '<') return std::string::npos;
  if (prefixo) *prefixo = t.substr(j, i - j);
  return j - 1;
}

}  // namespace

bool TqbkMDFe::PossuiElemento(const std::string& xml, const std::string& nomeLocal) {
  for (std::size_t i = xml.find(nomeLocal); i != std::string::npos; i = xml.find(nomeLocal, i + 1))
    if (inicioDaTag(xml, i, nomeLocal.size(), nullptr) != std::string::npos) return true;
  return false;
}

std::string TqbkMDFe::RemoverAssinaturas(const std::string& xml) {
  std::string r = xml, minusculo = minusculasAscii(xml);
  const std::string nome = "signature";
  std::size_t i = 0;
  while ((i = minusculo.find(nome, i)) != std::string::npos) {
    std::string prefixo;
    const std::size_t a = inicioDaTag(minusculo, i, nome.size(), &prefixo);
    if (a == std::string::npos) {
      ++i;
      continue;
    }
    const std::size_t gt = minusculo.find('>', i);
    std::size_t b;
    if (gt != std::string::npos && minusculo[gt - 1] == '/') {
      b = gt + 1;  // <Signature/>
    } else {
      const std::string fecho = "</" + prefixo + nome + ">";
      const std::size_t f = minusculo.find(fecho, gt == std::string::npos ? i : gt);
      if (f == std::string::npos) break;
      b = f + fecho.size();
    }
    r.erase(a, b - a);
    minusculo.erase(a, b - a);
    i = a;
  }
  return r;
}

std::string TqbkMDFe::ChamarServicoMDFe(const std::string& servico, const std::string& operacao,
                                        const std::string& envelope) {
  const std::string url = ObterUrlServidor(servico);
  const std::string ns = std::string(kNamespaceMDFe) + "/wsdl/" + servico;
  return ObterKarstX().ChamarServico(url, envelope, ns + "/" + operacao, operacao + "Result", ns);
}

std::string TqbkMDFe::ObterId(const std::string& xml, const std::string& elemento) {
  std::string id;
  try {
    ObterKarstUtils().ConsultarXPath(xml, "//*[local-name()=\"" + elemento + "\"]/@Id", true, "", id);
  } catch (const std::exception&) {
    return {};
  }
  return id;
}

std::string TqbkMDFe::MontarEnvelope(const std::string& nomeTemplate, const std::string& xml) {
  auto& u = ObterKarstUtils();
  return u.ArrumarXml(fb::formatMessage(CarregarTemplate(nomeTemplate), ObterCUF(), ObterVersaoLeiaute(), xml), 0);
}

// ---- signing --------------------------------------------------------------------------------

std::string TqbkMDFe::AssinarMDFe(const std::string& aXml) {
  CheckConfig();
  if (fb::isBlank(aXml)) throw EqbkMDFeCheckParamsException("Favor informar o XML para assinatura");
  CheckCertificate();
  CheckCertificate();
  DoProgress("AssinarMDFe: Iniciando assinatura do XML");
  DoProgress("AssinarMDFe: Configurando signer da KARST");
  ConfigurarAssinador("infMDFe");
  std::string xml = LimparParaAssinatura(aXml);
  if (!PossuiElemento(xml, "enviMDFe")) {
    DoProgress("AssinarMDFe: Adicionando estrutura de envio");
    xml = fb::formatMessage(CarregarTemplate("estruturaEnvio.txt"), ObterVersaoLeiaute(),
                            ObterKarstUtils().PrepararXml(xml));
  }
  if (PossuiElemento(xml, "Signature")) {
    DoProgress("AssinarMDFe: Removendo assinatura já existente");
    xml = RemoverAssinaturas(xml);
  }
  DoProgress("AssinarMDFe: Validando quantidade de notas");
  ValidarQuantidadeMDFe(xml);
  DoProgress("AssinarMDFe: Assinando XML");
  xml = InserirQrCode(xml);
  const std::string id = ObterId(xml, "infMDFe");
  if (id.empty()) throw EqbkMDFeXMLInvalidoException("Campo Id não encontrado na MDF-e");
  // With the check before sending on, the signed lot is validated on the parse that signed it
  // (a schema failure raises EqbkMDFeFalhaEsquemaException with its lines) and EnviarMDFe takes
  // it without a second check.
  loteValidado_.clear();
  std::string assinado;
  if (ValidarEsquemaAntesEnvio) {
    assinado = ObterKarstX().AssinarEValidarXml(xml, id, [this](const fb::xml::Document& d) { ValidarEsquemasLote(d); });
    loteValidado_ = assinado;
  } else {
    assinado = ObterKarstX().AssinarXml(xml, id);
  }
  DoProgress("AssinarMDFe: Assinatura concluída");
  return assinado;
}

std::string TqbkMDFe::InserirQrCode(const std::string& xml) {
  std::string r = xml;
  const std::string abre = "<infMDFeSupl>", fecha = "</infMDFeSupl>";
  if (r.find(abre) != std::string::npos) {
    const std::size_t a = r.find(abre), f = r.find(fecha, a);
    if (f != std::string::npos) {
      const std::string trecho = r.substr(a, f + fecha.size() - a);
      r = fb::replaceAll(r, trecho, "");
    }
  }
  if (VersaoManual != vm30a) return r;
  const std::string consulta = MontarUrlQrCode(r);
  const std::string base = ObterUrlServidor("MDFeConsultaQrCode");
  const std::string supl =
      fb::formatMessage("<infMDFeSupl><qrCodMDFe><![CDATA[%s?%s]]></qrCodMDFe></infMDFeSupl>", base, consulta);
  const std::size_t fim = acharSemCaso(r, "</infMDFe>");
  if (fim == std::string::npos) return r;
  r.insert(fim + std::string("</infMDFe>").size(), supl);
  return r;
}

std::string TqbkMDFe::MontarUrlQrCode(const std::string& xml) {
  std::string chave = ObterId(xml, "infMDFe");
  for (std::size_t p; (p = acharSemCaso(chave, "mdfe")) != std::string::npos;) chave.erase(p, 4);
  std::string consulta = "chMDFe=" + chave + "&tpAmb=" + ObterTpAmb();
  if (ExtrairValorTag("tpEmis", xml) == "2") consulta += "&sign=" + ObterKarstX().AssinarQrCode(chave);
  return consulta;
}

// ---- sending --------------------------------------------------------------------------------

std::string TqbkMDFe::InserirIdLote(const std::string& xml, const std::string& numLote) {
  if (!PossuiElemento(xml, "enviMDFe")) return xml;
  const std::size_t a = xml.find("<idLote>");
  if (a == std::string::npos) {
    const std::size_t v = xml.find("<idLote/>");
    if (v == std::string::npos) return xml;
    std::string r = xml;
    r.replace(v, 9, "<idLote>" + numLote + "</idLote>");
    DoProgress("EnviarMDFe: Valor atribuido à tag idLote: " + numLote);
    return r;
  }
  const std::size_t f = xml.find("</idLote>", a);
  if (f == std::string::npos) return xml;
  const std::string atual = xml.substr(a + 8, f - a - 8);
  if (!atual.empty() && atual != "0") return xml;
  std::string r = xml;
  r.replace(a, f + 9 - a, "<idLote>" + numLote + "</idLote>");
  DoProgress("EnviarMDFe: Valor atribuido à tag idLote: " + numLote);
  return r;
}

void TqbkMDFe::ValidarTamanhoArquivoEnvio(const std::string& lote) {
  if (lote.empty()) throw EqbkMDFeTamanhoLoteException("O Lote de MDFes informado está vazio");
  const double kb = static_cast<double>(caracteres(lote)) / 1000.0;
  if (kb > MaxSizeLoteEnvio)
    throw CreateFmt<EqbkMDFeTamanhoLoteException>("O Lote de MDFes possui %s KB ultrapassando o limite de %s KB.",
                                                  fb::replaceAll(fb::formatNumber(kb), ".", ","), MaxSizeLoteEnvio);
}

void TqbkMDFe::VerificarAssinatura(const std::string& xml) {
  std::string assinatura;
  try {
    assinatura = ObterKarstUtils().LerTag("Signature", xml);
  } catch (const std::exception&) {
    throw EqbkMDFeXMLInvalidoException("XML inválido");
  }
  if (fb::trim(assinatura).empty()) throw EqbkMDFeAssinaturaException("O MDFe não possui assinatura");
}

// The modal elements in the order the lot's check looks for them, with their schema commands.
constexpr std::pair<const char*, const char*> kModaisEsquema[] = {
    {"rodo", "RODO"}, {"aereo", "AEREO"}, {"aquav", "AQUAV"}, {"ferrov", "FERROV"}};

void TqbkMDFe::ValidarEsquemasLote(const fb::xml::Document& lote) {
  ValidarEsquemaDocumento(lote, "ENVIO");
  fb::xml::XPath xp(lote);
  for (const auto& [nome, comando] : kModaisEsquema) {
    const fb::xml::Node modal = xp.selectFirst(std::string("//*[local-name()=\"") + nome + "\"]");
    if (!modal) continue;
    ValidarEsquemaXml(modal.xml(), comando);
    return;
  }
}

void TqbkMDFe::ValidarLoteParaEnvio(const std::string& lote, bool validadoNaAssinatura) {
  CheckCertificate();
  ValidarTamanhoArquivoEnvio(lote);
  VerificarAssinatura(lote);
  if (!ValidarEsquemaAntesEnvio || validadoNaAssinatura) return;
  ValidarEsquemaXml(lote, "ENVIO");
  auto& u = ObterKarstUtils();
  for (const auto& [nome, comando] : kModaisEsquema) {
    std::string modal;
    if (u.ConsultarXPath(lote, std::string("//*[local-name()=\"") + nome + "\"]", false, "", modal) && !modal.empty()) {
      ValidarEsquemaXml(modal, comando);
      return;
    }
  }
}

void TqbkMDFe::GravarChaveTemporaria(const std::string& numero, const std::string& nomeLogEnvio) {
  if (!nomeiaArquivo(numero)) return;
  ObterKarstUtils().GravarMarcadorEnvio(DiretorioXmlDestinatario(), numero, nomeLogEnvio);
}

void TqbkMDFe::GerarChavesTemporarias(const std::string& arquivoLogEnvio) {
  try {
    auto& u = ObterKarstUtils();
    const std::string log = u.LerXml(arquivoLogEnvio);
    std::vector<std::string> ids;
    u.ListarXPath(log, "//*[local-name()=\"infMDFe\"]/@Id", true, "", ids);
    const std::string nome = fs::path(arquivoLogEnvio).filename().string();
    for (const auto& id : ids) GravarChaveTemporaria(id.size() > 4 ? id.substr(4) : std::string(), nome);
  } catch (const std::exception& e) {
    throw EqbkMDFeChavesTemporariasException(std::string("Erro na criação da Chave Temporária, ") + e.what());
  }
}

std::string TqbkMDFe::ObterLogEnvio(const std::string& arquivoChave) {
  // Only a file of the log folder: the line names no other place.
  const std::string nome = ObterKarstUtils().LerMarcadorEnvio(arquivoChave);
  if (nome.empty()) return {};
  std::string pasta = DiretorioLog();
  IncluirBarraFinal(pasta);
  return pasta + nome;
}

std::string TqbkMDFe::EnviarMDFe(const std::string& aNumLote, const std::string& aXmlMDFe) {
  if (aXmlMDFe.empty()) throw EqbkMDFeCheckParamsException("Favor preencher o parâmetro aXmlMDFe");
  if (!somenteDigitos(aNumLote))
    throw CreateFmt<EqbkMDFeCheckParamsException>("Número de lote deve ter somente números: %s", aNumLote);
  CheckConfig();
  UpdateIniServidores();
  DoProgress("EnviarMDFe: aNumLote = " + aNumLote);
  auto& u = ObterKarstUtils();
  // The lot AssinarMDFe just validated: only its idLote changes below (digits, at most the 15
  // of its type), and it has no accents left to remove.
  const bool validado = !loteValidado_.empty() && aXmlMDFe == loteValidado_ && aNumLote.size() <= 15;
  std::string lote = InserirIdLote(aXmlMDFe, aNumLote);
  // Without accents, and as it goes inside the envelope: no XML declaration, no outer blanks.
  lote = u.PrepararXml(u.RemoverAcentos(lote, CaracteresRemoverAcentos));
  DoProgress("EnviarMDFe: Iniciando validação do lote");
  ValidarLoteParaEnvio(lote, validado);
  const std::string nomeLog = u.NomearLog("env-lot", aNumLote);
  const std::string arquivoLog = u.SalvarLog(lote, "env-lot", DiretorioLog(), nomeLog, aNumLote);
  GerarChavesTemporarias(arquivoLog);
  try {
    std::string envelope = MontarEnvelope("envio.soap", lote);
    DoProgress("EnviarMDFe: Iniciando comunicação");
    envelope = u.LimparXmlFinal(envelope);
    const std::string resposta = ChamarServicoMDFe("MDFeRecepcao", "mdfeRecepcaoLote", envelope);
    u.SalvarLog(resposta, "rec", DiretorioLog(), "", aNumLote);
    DoProgress("EnviarMDFe: Comunicação realizada");
    // The lot's own receipt: the log of this send is found by it when the receipt is queried.
    const std::string recibo = fb::xml::rootField(resposta, {"infRec", "nRec"});
    if (!recibo.empty()) GravarChaveTemporaria(recibo, nomeLog);
    return resposta;
  } catch (const std::exception& e) {
    std::throw_with_nested(EqbkMDFeEnviarMDFeException(e.what()));
  }
}

// ---- receipt and recipient XML --------------------------------------------------------------

std::string TqbkMDFe::ConsultarReciboMDFe(const std::string& aNumRecibo) {
  DoProgress("ConsultarReciboMDFe: aNumRecibo = " + aNumRecibo);
  CheckConfig();
  UpdateIniServidores();
  if (caracteres(aNumRecibo) != 15)
    throw CreateFmt<EqbkMDFeCheckParamsException>("Número do Recibo deve ter exatamente 15 dígitos: %s", aNumRecibo);
  if (!somenteDigitos(aNumRecibo))
    throw CreateFmt<EqbkMDFeCheckParamsException>("Número do Recibo deve ter somente números: %s", aNumRecibo);
  CheckCertificate();
  auto& u = ObterKarstUtils();
  auto montar = [&] {
    return fb::formatMessage(CarregarTemplate("pedido_consultarecibo.xml"), ObterVersaoLeiaute(), ObterTpAmb(),
                             aNumRecibo);
  };
  const std::string pedido = montar();
  u.SalvarLog(pedido, "ped-rec", DiretorioLog(), "", aNumRecibo);
  DoProgress("ConsultarReciboMDFe: Iniciando validação do esquema");
  ValidarEsquemaXml(pedido, "CONSULTARECIBO");
  DoProgress("ConsultarReciboMDFe: Iniciando comunicação");
  const std::string envelope = MontarEnvelope("pedido_consultarecibo.soap", montar());
  const std::string resposta = ChamarServicoMDFe("MDFeRetRecepcao", "mdfeRetRecepcao", envelope);
  // A reply holding two protocols of one manifest is no answer of the service: nothing is logged
  // or made from it.
  fb::platform::refuseRepeatedProtocols(resposta, "protMDFe", "chMDFe");
  u.SalvarLog(resposta, "pro-rec", DiretorioLog(), "", aNumRecibo);
  DoProgress("ConsultarReciboMDFe: Comunicação realizada");
  // The manifest's own protocol decides, once the lot's key is known: any authorisation in the
  // reply starts the attempt.
  bool autorizacao = false;
  for (const auto& [chave, cStat] : statusPorChave(resposta)) autorizacao = autorizacao || cStat == "100";
  if (autorizacao) {
    DoProgress("ConsultarReciboMDFe: Iniciando geração do XML Destinatário");
    GerarXMLDestinatarioMDFe(aNumRecibo, toConsultarRecibo, resposta);
  }
  return resposta;
}

std::string TqbkMDFe::ConsultarMDFe(const std::string& aChave) {
  DoProgress("ConsultarMDFe: aChave = " + aChave);
  CheckConfig();
  UpdateIniServidores();
  if (caracteres(aChave) != 44)
    throw CreateFmt<EqbkMDFeCheckParamsException>("Chave da MDFe deve ter exatamente 44 dígitos: %s", aChave);
  if (!somenteDigitos(aChave))
    throw CreateFmt<EqbkMDFeCheckParamsException>("Chave da MDFe deve ter somente números: %s", aChave);
  CheckCertificate();
  auto& u = ObterKarstUtils();
  const std::string pedido =
      fb::formatMessage(CarregarTemplate("pedido_consultamdfe.xml"), ObterVersaoLeiaute(), ObterTpAmb(), aChave);
  u.SalvarLog(pedido, "ped-sit", DiretorioLog(), "", aChave);
  DoProgress("ConsultarMDFe: Iniciando validação do esquema");
  ValidarEsquemaXml(pedido, "CONSULTAR");
  DoProgress("ConsultarMDFe: Iniciando comunicação");
  const std::string resposta =
      ChamarServicoMDFe("MDFeConsulta", "mdfeConsultaMDF", MontarEnvelope("pedido_consultamdfe.soap", pedido));
  // As for the receipt query: a reply holding two protocols of one manifest is no answer.
  fb::platform::refuseRepeatedProtocols(resposta, "protMDFe", "chMDFe");
  u.SalvarLog(resposta, "sit", DiretorioLog(), "", aChave);
  DoProgress("ConsultarMDFe: Comunicação realizada");
  const auto status = statusPorChave(resposta);
  if (const auto s = status.find(aChave); s != status.end() && s->second == "100") {
    // The authorisation stands whatever becomes of its file: a send log gone or another build of
    // the manifest (another digest) leaves the answer to the caller.
    try {
      DoProgress("ConsultarMDFe: Iniciando geração do XML Destinatário");
      GerarXMLDestinatarioMDFe(aChave, toConsultarMDFe, resposta);
    } catch (const std::exception& e) {
      DoProgress(std::string("ConsultarMDFe: XML Destinatário não gerado: ") + e.what());
    }
  }
  return resposta;
}

std::string TqbkMDFe::GerarXMLDestinatarioMDFe(const std::string& aNumDoc, int aTipo, const std::string& aRetorno) {
  DoProgressFmt("GerarXMLDestinatarioMDFe: aNumDoc = %s / aTipo = %s", aNumDoc, TipoOperacaoToStr(aTipo));
  if (aTipo != toConsultarRecibo && aTipo != toConsultarMDFe)
    throw EqbkMDFeTipoOperacaoXMLDestinatarioException(
        "Não é possível gerar o XML destinatário com a operação informada: " + TipoOperacaoToStr(aTipo));
  // A number names a file only when it is a receipt or a key.
  if (!nomeiaArquivo(aNumDoc)) return {};
  const std::string pasta = DiretorioXmlDestinatario();
  const std::string arquivoChave = fb::resolveNoCase(pasta + aNumDoc).string();
  std::error_code ec;
  if (!fs::is_regular_file(arquivoChave, ec)) return {};
  const std::string logEnvio = ObterLogEnvio(arquivoChave);
  if (logEnvio.empty()) return {};
  std::string resultado;
  if (aTipo == toConsultarRecibo) {
    const std::string conteudo = ObterKarstUtils().LerXml(logEnvio);
    const std::string id = ObterId(conteudo, "infMDFe");
    const std::string chave = id.size() >= 44 ? id.substr(id.size() - 44) : id;
    // Only a reply that authorises this manifest (its own protocol, not another's) makes its file.
    std::string lido;
    const auto status = statusPorChave(ObterKarstUtils().LerXml(aRetorno, lido));
    if (const auto s = status.find(chave); s == status.end() || s->second != "100") return {};
    DoProgress("GerarXMLDestinatarioMDFe: Iniciando geração com a chave: " + chave);
    resultado = MontarXMLDestinatarioMDFe(chave, conteudo, aRetorno, pasta + chave + "-mdfe.xml");
    if (!resultado.empty()) {
      DoProgress("GerarXMLDestinatarioMDFe: XML destinatário gerado");
      fs::remove(arquivoChave, ec);
    }
  } else {
    DoProgress("GerarXMLDestinatarioMDFe: Iniciando geração com a chave: " + aNumDoc);
    resultado = MontarXMLDestinatarioMDFe(aNumDoc, logEnvio, aRetorno, pasta + aNumDoc + "-mdfe.xml");
    if (!resultado.empty()) DoProgress("GerarXMLDestinatarioMDFe: XML destinatário gerado");
  }
  return resultado;
}

std::string TqbkMDFe::MontarXMLDestinatarioMDFe(const std::string& aChave, const std::string& aLogEnvio,
                                                const std::string& aRetorno, const std::string& aArquivoDestino) {
  auto& u = ObterKarstUtils();
  // The reply is read where it stands: it may be large, and is only searched.
  std::string retornoLido;
  const std::string envio = u.LerXml(aLogEnvio);
  const std::string_view retorno = u.LerXml(aRetorno, retornoLido);
  if (aChave.size() != 44)
    throw CreateFmt<EqbkMDFeCheckParamsException>("Chave da MDFe deve ter exatamente 44 dígitos: %s", aChave);
  if (!somenteDigitos(aChave))
    throw CreateFmt<EqbkMDFeCheckParamsException>("Chave da MDFe deve ter somente números: %s", aChave);
  if (fb::trim(envio).empty())
    throw EqbkMDFeCheckParamsException("Favor informar o conteúdo/caminho do log de envio");
  if (fb::isBlank(retorno))
    throw EqbkMDFeCheckParamsException("Favor informar o conteúdo/caminho do log de consulta");
  if (!u.CompararDigestValue(envio, retorno))
    throw CreateFmt<EqbkMDFeCheckParamsException>("O digVal encontrado no Xml de Envio %s difere do digVal de processamento %s ",
                                                  ExtrairValorTag("DigestValue", envio),
                                                  ExtrairValorTag("digVal", std::string(retorno)));
  // Each element is copied as it stands in its source text: the signed manifest goes out byte for
  // byte as it was sent.
  const std::string mdfe = filhoComChave(envio, aChave);
  std::string ajustada;
  const std::string_view resposta = AjustarQrCodeCData(retorno, ajustada);
  // A reply holding two protocols of this manifest says nothing sure of it.
  if (const std::size_t n = protocolosDaChave(resposta, aChave); n > 1)
    throw CreateFmt<EqbkMDFeGerarXMLDestinatarioException>(
        "O log de consulta traz %s protocolos da chave %s: nenhum arquivo foi gerado", std::to_string(n), aChave);
  // The reply's own protMDFe whose infProt names the key, as it stands in the reply (a whole
  // envelope too, when the service's result element was missing); else the first child of the
  // reply's root that holds the key (a reply that is the protocol itself).
  std::string protocolo = fb::xml::protocolOfKey(resposta, "protMDFe", "chMDFe", aChave);
  if (protocolo.empty()) protocolo = filhoComChave(resposta, aChave);
  // Only the manifest's own authorisation is joined to it.
  if (!protocolo.empty()) {
    const auto inf = fb::xml::fieldsOfElements(protocolo, "infProt", {"chMDFe", "cStat"});
    if (inf.size() != 1 || inf[0][0] != aChave || inf[0][1] != "100")
      throw CreateFmt<EqbkMDFeGerarXMLDestinatarioException>(
          "O protocolo do log de consulta não autoriza o MDF-e da chave %s (cStat %s): nenhum arquivo foi gerado", aChave,
          inf.size() == 1 ? inf[0][1] : std::string());
  }
  const std::string declaracao = std::string(" xmlns=\"") + kNamespaceMDFe + "\"";
  if (const auto p = protocolo.find(declaracao); p != std::string::npos) protocolo.erase(p, declaracao.size());
  if (!protocolo.empty() && protocolo.find("protMDFe") == std::string::npos)
    protocolo = fb::formatMessage("<protMDFe versao=\"%s\">%s</protMDFe>", ObterVersaoLeiaute(), protocolo);
  if (mdfe.empty())
    throw EqbkMDFeGerarXMLDestinatarioException("Erro ao manipular o log de envio. Favor verificar o seu conteúdo.");
  if (protocolo.empty())
    throw EqbkMDFeGerarXMLDestinatarioException("Erro ao manipular o log de consulta. Favor verificar o seu conteúdo.");
  const std::string texto =
      fb::formatMessage(CarregarTemplate("envioxml_dest.xml"), ObterVersaoLeiaute(), mdfe, protocolo);
  if (texto.empty()) return texto;
  if (!aArquivoDestino.empty()) {
    u.GravarArquivo(texto, aArquivoDestino);
    DoXmlDestinatario(aArquivoDestino, texto, tpEnvio);
  }
  std::error_code ec;
  fs::remove(DiretorioXmlDestinatario() + aChave, ec);
  return texto;
}

}  // namespace fb::mdfe
