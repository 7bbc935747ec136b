// TqbkCTe: what its web-service operations share (servers files and their refresh, templates,
// envelopes, schema and version checks, the SOAP call), and what it leaves for the service taker
// (reference files, "<key>-cte.xml", the cancellation file, the e-mail).
#include <cstring>
#include <filesystem>
#include <system_error>

#include "common/Format.h"
#include "common/IniFile.h"
#include "common/Paths.h"
#include "common/Text.h"
#include "common/xml/XmlOutside.h"
#include "fiscal/cte/qbkCTe.h"
#include "fiscal/cte/qbkCTeCaminhos.h"
#include "fiscal/cte/qbkCTeException.h"
#include "fiscal/cte/qbkCTeLogs.h"
#include "platform/server/DownloadReplace.h"

namespace fb::cte {
namespace fs = std::filesystem;
using caminho::ArquivoExistente;
using caminho::ComBarra;

namespace {

// A key (44) or a receipt (15) that may name a file: that many digits and nothing else.
bool numeroDeArquivo(const std::string& numero, std::size_t tamanho) {
  return numero.size() == tamanho && TqbkCTEUtils::SomenteDigitos(numero);
}

bool nomeiaReferencia(const std::string& numero) { return numeroDeArquivo(numero, 44) || numeroDeArquivo(numero, 15); }

}  // namespace

// ---- servers files ------------------------------------------------------------------------------

void TqbkCTe::UpdateIniServidores() {
  if (!AtualizarArquivoServidores) return;
  try {
    fb::platform::AtualizarServidoresFamilia([this]() -> fb::platform::TqbkKarstX& { return GetKarstX(); },
                                             EnderecoAtualizacaoServidores, "cte", ArquivoServidoresProd(),
                                             PortalServidoresProducao, ArquivoServidoresHom(),
                                             PortalServidoresHomologacao);
  } catch (...) {
    // The operation goes on with the files as they are.
  }
}

// ---- requests -----------------------------------------------------------------------------------

std::string TqbkCTe::CarregarTemplate(const std::string& arquivo) {
  const std::string pasta = DiretorioTemplates() + TqbkCTEUtils::VersaoToStr(VersaoManual()) + "/" + Local() + "/";
  try {
    return TqbkCustomCTe::CarregarTemplate(pasta + fb::toPosixPath(arquivo));
  } catch (const EqbkCTeTemplateNotFoundException& e) {
    throw EqbkCTeException(e.what(), DiretorioLogErro());
  }
}

std::string TqbkCTe::MontarEnvelope(const std::string& templateSoap, const std::string& corpo) {
  return TqbkCTEUtils::FormatarEnvelope(CarregarTemplate(templateSoap), corpo, TqbkCTEUtils::VersaoToStr(VersaoManual()),
                                        ObterCodigoUF());
}

std::string TqbkCTe::ObterArquivoEsquema(const std::string& comando) {
  return caminho::EsquemaDoComando(ObterDiretorioEsquemasVersao(), MappingFileName(), comando, DiretorioLogErro());
}

void TqbkCTe::ValidarEsquemaComando(const std::string& xml, const std::string& comando) {
  if (xml.find("schemaLocation") != std::string::npos) {
    ValidarEsquema(xml);
    return;
  }
  const std::string esquema = ObterArquivoEsquema(comando);
  ValidarEsquemaArquivo(xml, GetNamespace(), esquema);
}

TVersaoManualCTe TqbkCTe::ObterVersaoXML(const std::string& xml) const {
  static constexpr std::pair<const char*, TVersaoManualCTe> kVersoes[] = {
      {"versao=\"3.00\"", vm300}, {"versao=\"2.00\"", vm200}, {"versao=\"1.04\"", vm104}, {"versao=\"1.03\"", vm103}};
  for (const auto& [texto, versao] : kVersoes)
    if (xml.find(texto) != std::string::npos) return versao;
  return vm300;
}

void TqbkCTe::ValidarVersaoXML(const std::string& xml) {
  const TVersaoManualCTe doXml = ObterVersaoXML(xml), manual = VersaoManual();
  if (doXml == manual || (doXml == vm200 && manual == vm200a) || (doXml == vm300 && manual == vm300a)) return;
  throw EqbkCTeVersaoManualException("A VersaoManual: " + TqbkCTEUtils::VersaoToStr(manual) +
                                         " não é compatível com a versão do " +
                                         "XML informado: " + TqbkCTEUtils::VersaoToStr(doXml),
                                     DiretorioLogErro());
}

std::string TqbkCTe::ChamarServicoCTe(const std::string& url, const std::string& envelope, const std::string& wsdl,
                                      const std::string& resultado, const std::string& acao) {
  return GetKarstX().ChamarServico(/*url=*/url, /*envelope=*/envelope, /*action=*/acao, /*resultElement=*/resultado,
                                   /*ns=*/wsdl);
}

// ---- the service taker's files ------------------------------------------------------------------

void TqbkCTe::GravarReferenciaLog(const std::string& numero, const std::string& logEnvio) {
  if (!LogConteudoAtivo()) return;
  // The number comes from an answer or a log: only a key or a receipt names a file.
  if (!nomeiaReferencia(numero)) return;
  const std::string pasta = DiretorioXmlTomadorServico();
  if (!caminho::EhPasta(pasta))
    throw CreateFmt<EqbkCTeException>("O diretório para envio de XML ao Tomador do serviço é inválido. %s",
                                      DiretorioLogErro(), pasta);
  GetKarstUtils().GravarArquivo("env-lot=" + logEnvio + "\r\n", pasta + numero);
}

void TqbkCTe::GravarReferenciasLote(const std::string& logEnvio) {
  if (!LogConteudoAtivo()) return;
  const std::string log = ComBarra(GetKarstUtils().NormalizarCaminho(DiretorioLog())) + logEnvio;
  std::vector<std::string> infCtes;
  TqbkCTeXMLLogs().ListarInfCte(log, infCtes);
  for (const auto& infCte : infCtes) GravarReferenciaLog(TqbkCTEUtils::ObterChaveDoId(infCte), logEnvio);
}

namespace {

// A protocol of an answer as the taker's file builder reads it: its elements without the prefix
// the answer may write them with (the same elements, in the default namespace).
std::string semPrefixo(std::string protocolo) {
  std::size_t fimNome = 1;
  while (fimNome < protocolo.size() && !std::strchr(" \t\r\n/>", protocolo[fimNome])) ++fimNome;
  const std::string nome = protocolo.substr(1, fimNome > 0 ? fimNome - 1 : 0);
  const auto doisPontos = nome.find(':');
  if (doisPontos == std::string::npos) return protocolo;
  const std::string prefixo = nome.substr(0, doisPontos);
  protocolo = fb::replaceAll(protocolo, "<" + prefixo + ":", "<");
  protocolo = fb::replaceAll(protocolo, "</" + prefixo + ":", "</");
  return fb::replaceAll(protocolo, " xmlns:" + prefixo + "=", " xmlns=");
}

}  // namespace

std::string TqbkCTe::RetornoProprio(const std::string& resposta, const std::string& chave) {
  if (!chave.empty()) return semPrefixo(fb::xml::protocolOfKey(resposta, "protCTe", "chCTe", chave));
  // A receipt names a file only when it is all digits: any other text is left out.
  std::string recibo = fb::xml::rootField(resposta, {"nRec"});
  if (!TqbkCTEUtils::SomenteDigitos(recibo)) recibo.clear();
  std::string r = std::string("<retConsReciCTe xmlns=\"") + kNamespaceCTe + "\"><nRec>" + recibo + "</nRec>";
  for (const auto& p : fb::xml::replyProtocols(resposta, "protCTe", {})) r += semPrefixo(p.xml);
  return r + "</retConsReciCTe>";
}

void TqbkCTe::GerarXMLDestinatario(bool sincrono, const std::string& chave, const std::string& logResposta,
                                   const std::string& recibo) {
  if (!LogConteudoAtivo()) return;
  const std::string numero = sincrono ? chave : recibo;
  const std::string tomador = DiretorioXmlTomadorServico();
  if (!nomeiaReferencia(numero) || tomador.empty()) return;
  // A receipt whose marker is gone (its lot's answer lost) still serves the keys whose own marker
  // stands (sent again since).
  const bool marcadorDaChave = numeroDeArquivo(chave, 44) && !ArquivoExistente(tomador + chave).empty();
  if (ArquivoExistente(tomador + numero).empty() && !marcadorDaChave) return;
  auto& u = GetKarstUtils();
  const std::string pastaLog = ComBarra(u.NormalizarCaminho(DiretorioLog()));
  TqbkCTeXmlTomadorServico b;
  b.SetTemplate(CarregarTemplate("envioxml_dest.xml"));
  b.SetId(chave);
  b.SetDiretorioXmlTomadorServico(ComBarra(u.NormalizarCaminho(tomador)));
  b.SetDiretorioLog(pastaLog);
  b.SetArquivoDestino(tomador + chave + "-cte.xml");
  b.SetOnGenerateXMLTomadorServico(OnGenerateXMLTomadorServico);
  b.SetDiretorioLogErro(DiretorioLogErro());
  const std::string log = pastaLog + fs::path(fb::toPosixPath(logResposta)).filename().string();
  // The file is made from the answer's own parts only; an answer the log does not hold (or without
  // the key's own protocol) is left to the builder by the log's name, which it then says it lacks.
  const std::string texto = TqbkCTeXMLLogs().CarregarLog(log);
  std::string retorno = texto == log ? std::string() : RetornoProprio(texto, sincrono ? chave : std::string());
  if (retorno.empty()) retorno = log;
  if (sincrono) {
    b.SetLogConsultaSituacao(retorno);
    b.GerarPorNumero(chave);
  } else {
    b.SetLogConsultaRecibo(retorno);
    b.GerarPorNumero(recibo);
  }
}

std::string TqbkCTe::GerarXMLEnvioTomadorServico(const std::string& chave, const std::string& logEnvio,
                                                 const std::string& logConsulta, const std::string& arquivoDestino) {
  if (logConsulta.empty()) throw EqbkCTeCheckParams("Log de consulta de Recibo não informado");
  if (chave.size() != 44) throw EqbkCTeCheckParams("Chave informada está vazia ou inválida");
  if (logEnvio.empty()) throw EqbkCTeCheckParams("Log de envio não informado");
  auto& u = GetKarstUtils();
  const std::string pastaLog = ComBarra(u.NormalizarCaminho(DiretorioLog()));
  TqbkCTeXmlTomadorServico b;
  b.SetTemplate(CarregarTemplate("envioxml_dest.xml"));
  b.SetId(chave);
  b.SetDiretorioXmlTomadorServico(DiretorioXmlTomadorServico());
  b.SetDiretorioLog(pastaLog);
  b.SetDiretorioLogErro(DiretorioLogErro());
  b.SetOnGenerateXMLTomadorServico(OnGenerateXMLTomadorServico);
  // Each log: a full path, else a file of the log folder, else the text itself.
  TqbkCTeXMLLogs logs;
  b.SetLogEnvio(logs.ResolverLog(logEnvio, pastaLog));
  const std::string consulta = logs.ResolverLog(logConsulta, pastaLog);
  const std::string maiusculas = fb::upper(consulta);
  if (maiusculas.find("RETCONSRECICTE") != std::string::npos)
    b.SetLogConsultaRecibo(consulta);
  else if (maiusculas.find("RETCONSSITCTE") != std::string::npos)
    b.SetLogConsultaSituacao(consulta);
  b.SetArquivoDestino(arquivoDestino);
  std::string xml;
  b.GerarESalvar(xml);
  return xml;
}

std::string TqbkCTe::GerarXmlCancelamentoDestinatario(const std::string& chave, const std::string& logPedido,
                                                      const std::string& logRetorno, const std::string& arquivoDestino) {
  TqbkCTeXMLLogs logs;
  const std::string pastaLog = DiretorioLog();
  const std::string pedido = logs.ResolverLog(logPedido, pastaLog);
  const std::string retorno = logs.ResolverLog(logRetorno, pastaLog);
  TqbkCTeXmlCancelamentoDestinatario b;
  b.SetDiretorioLogErro(DiretorioLogErro());
  b.SetLogPedido(pedido);
  b.SetLogRetorno(retorno);
  b.SetTemplate(CarregarTemplate(fb::ifind(pedido, "110111") != std::string::npos ? "evxml_dest.xml"
                                                                                   : "cancxml_dest.xml"));
  b.SetId(chave);
  std::string xml;
  b.GerarXmlCancelamento(xml);
  std::string destino = arquivoDestino;
  // Only a key names the automatic file of the taker folder.
  if (destino.empty() && LogConteudoAtivo() && numeroDeArquivo(chave, 44) && !DiretorioXmlTomadorServico().empty())
    destino = DiretorioXmlTomadorServico() + chave + "-can.xml";
  if (!destino.empty()) {
    GetKarstUtils().GravarArquivo(xml, destino);
    if (OnXmlcanDestinatario) OnXmlcanDestinatario(destino, xml);
  }
  return xml;
}

// ---- e-mail -------------------------------------------------------------------------------------

bool TqbkCTe::EnviarConhecimentoTomador(const std::string& chave, const std::string& logEnvio,
                                        const std::string& logConsulta) {
  if (fb::trim(chave).empty()) throw EqbkCTeCheckParams("É necessário informar o parâmetro aIdCTe");
  // The key names the files read and written here: it must not reach another folder.
  if (fb::platform::TqbkKarstUtils::nomeSeguro(chave) != chave || chave == ".")
    throw CreateFmt<EqbkCTeCheckParams>("Chave do CT-e inválida: %s", "", chave);
  const std::string log = DiretorioLogErro();
  auto& u = GetKarstUtils();

  // A folder of this send only: no copy of an earlier send is ever attached, and nothing stays.
  fb::platform::ScratchFolder trabalho("cte-tomador", DiretorioTemporario());
  const std::string temp = ComBarra(trabalho.path().string());
  const std::string cte = temp + chave + "-cte.xml";

  if (!logEnvio.empty() || !logConsulta.empty()) {
    GerarXMLEnvioTomadorServico(chave, logEnvio, logConsulta, cte);
  } else {
    const std::string tomador = DiretorioXmlTomadorServico();
    std::string origem;
    if (!tomador.empty()) {
      origem = ArquivoExistente(tomador + chave + ".xml");
      if (origem.empty()) origem = ArquivoExistente(tomador + chave + "-cte.xml");
    }
    if (origem.empty())
      throw CreateFmt<EqbkCTeException>("Xml do CTe: %s na pasta XMLTomadorServico não encontrado.", log, chave);
    fs::copy_file(origem, cte);
    for (const char* sufixo : {"-can.xml", "-epec.xml", "-cce.xml", "-mult.xml"})
      if (const std::string p = ArquivoExistente(tomador + chave + sufixo); !p.empty())
        fs::copy_file(p, temp + chave + sufixo);
  }

  if (ArquivoExistente(cte).empty()) throw CreateFmt<EqbkCTeFileNotFoundException>("Arquivo não Encontrado: %s ", log, cte);
  std::vector<std::string> anexos = {cte};
  for (const char* sufixo : {"-can.xml", "-cce.xml", "-epec.xml", "-mult.xml"})
    if (caminho::EhArquivo(temp + chave + sufixo)) anexos.push_back(temp + chave + sufixo);

  if (AnexarDactePDF) {
    const std::string xml = u.LerArquivo(cte);
    const std::string modelo =
        TqbkCTEUtils::ObterValorTag("tpImp", xml) == "1" ? DacteSettings().ModeloRetrato : DacteSettings().ModeloPaisagem;
    const std::string pdf = temp + chave + ".pdf";
    ExportarDACTEParaPDF(xml, modelo, pdf, 1);
    if (ArquivoExistente(pdf).empty()) throw CreateFmt<EqbkCTeFileNotFoundException>("Arquivo não Encontrado: %s ", log, pdf);
    anexos.push_back(pdf);
  }

  try {
    GetKarstX().EnviarEmail(EmailSettings().EmailDestinatario, fb::join(anexos, "\n"));
  } catch (const std::exception& e) {
    throw EqbkCTeEnvioEmail(std::string("Erro ao enviar email ao Tomador: ") + e.what());
  }
  return true;
}

}  // namespace fb::cte
