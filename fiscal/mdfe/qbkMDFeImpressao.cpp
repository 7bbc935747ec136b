// TqbkMDFe: the e-mail of the recipient XML and the DAMDFE's print, export and template edit,
// through the print front TqbkMDFeDamdfe and the outside server's report and e-mail operations.
#include <chrono>
#include <filesystem>
#include <stdexcept>
#include <system_error>
#include <thread>

#include "common/Text.h"
#include "fiscal/mdfe/qbkMDFe.h"
#include "fiscal/mdfe/qbkMDFeConsts.h"
#include "fiscal/mdfe/qbkMDFeDamdfe.h"
#include "fiscal/mdfe/qbkMDFeException.h"
#include "fiscal/mdfe/qbkMDFeUtils.h"

namespace fb::mdfe {
namespace fs = std::filesystem;

namespace {

// Both tests are needed: 43 digits fail on the length, and 44 characters with one letter fail on
// the search.
bool somenteDigitos(const std::string& t, std::size_t tamanho) {
  return t.size() == tamanho && t.find_first_not_of("0123456789") == std::string::npos;
}

// Deletion is best effort: the error code overload keeps a failed delete from throwing and so from
// replacing an exception already on its way to the caller.
void apagar(const std::string& arquivo) {
  std::error_code ec;
  if (!arquivo.empty()) fs::remove(arquivo, ec);
}

void pausa() { std::this_thread::sleep_for(std::chrono::milliseconds(1)); }

// The manifest travels with an event of that type (the first tpEvento) and the manifest's own
// content (an xLgr of the issuer's address).
bool comEvento(const std::string& texto, const char* tipo) {
  // The text may hold the manifest and its event side by side, and XML allows a single root
  // element, so both are wrapped in one before the tags are searched.
  const std::string raiz = "<root>" + texto + "</root>";
  return ExtrairValorTag("tpEvento", raiz) == tipo && !ExtrairValorTag("xLgr", raiz).empty();
}

}  // namespace

// ---- print parameters ---------------------------------------------------------------------------

TqbkMDFeDamdfe& TqbkMDFe::ObterDamdfe() {
  if (!damdfe_) damdfe_ = std::make_shared<TqbkMDFeDamdfe>(ObterKarstX(), ObterKarstUtils());
  return *damdfe_;
}

// Gives one name=value line per parameter in list order, each ended by CR LF; two copies become
// QtdeCopias=2.
std::string TqbkMDFe::ParametrosImpressao() const {
  std::string t;
  for (const auto& [k, v] : parametrosImpressao_) t += k + "=" + v + "\r\n";
  return t;
}

// Sets, replaces or removes one parameter, matching names without regard to case. An empty value
// removes it, or adds nothing when the name is unknown, so callers can pass optional values
// straight through.
void TqbkMDFe::DefinirParametroImpressao(const std::string& nome, const std::string& valor) {
  for (auto it = parametrosImpressao_.begin(); it != parametrosImpressao_.end(); ++it)
    if (fb::iequals(it->first, nome)) {
      if (valor.empty())
        parametrosImpressao_.erase(it);
      else
        it->second = valor;
      // The loop must end here, since the erase above has invalidated the iterator.
      return;
    }
  if (!valor.empty()) parametrosImpressao_.emplace_back(nome, valor);
}

// Rebuilds the whole list, dropping what an earlier job left, such as its template, printer or
// cancelled stamp. It has to run before the job's own DefinirParametroImpressao calls, or their
// values are lost.
void TqbkMDFe::PrepararParametrosImpressao() {
  auto& d = DAMDFESettings();
  // The default phrases are written into the settings object itself, so they remain there after
  // this job.
  if (d.FraseContingencia.empty()) d.FraseContingencia = kFraseContingencia;
  if (d.FraseHomologacao.empty()) d.FraseHomologacao = kFraseHomologacao;
  parametrosImpressao_ = {
      {"MappingFile", ObterArquivoMapeamento()},
      {"ModeloRetrato", ExpandirCaminho(d.ModeloRetrato)},
      {"ModeloPaisagem", ExpandirCaminho(d.ModeloPaisagem)},
      {"VersaoManual", VersaoManualToStr(VersaoManual)},
      {"QtdeCopias", std::to_string(d.QtdeCopias)},
      {"FraseContingencia", d.FraseContingencia},
      {"FraseHomologacao", d.FraseHomologacao},
      {"ModeloImpressao", ModeloImpressaoToStr(d.ModeloImpressao())},
      {"LogotipoEmitente", ExpandirCaminho(d.LogotipoEmitente)},
      {"Linedelimiter", d.LineDelimiter},
      {"ImprimirComposicaoCarga", d.ImprimirComposicaoCarga ? "1" : "0"},
  };
}

// ---- cancelled and closed manifests -------------------------------------------------------------

bool TqbkMDFe::EhXmlCancelamento(const std::string& texto) { return comEvento(texto, "110111"); }

bool TqbkMDFe::EhXmlEncerramento(const std::string& texto) { return comEvento(texto, "110112"); }

// Returns only the mdfeProc element of a text that joins a manifest and its event. It looks for
// the event's chMDFe inside the key of the manifest's protocol and throws when the two differ.
std::string TqbkMDFe::ExtrairMDFeProc(const std::string& texto) {
  std::string t = texto;
  // An XML declaration is legal only at the very start of a document, so those inside the text
  // must go before it is wrapped. Both spellings are removed wherever they occur, ignoring case.
  for (const char* d : {"<?xml version=\"1.0\" encoding=\"UTF-8\" ?>", "<?xml version=\"1.0\" encoding=\"UTF-8\"?>"}) {
    const std::string declaracao = d;
    std::size_t p;
    while ((p = fb::ifind(t, declaracao)) != std::string::npos) t.erase(p, declaracao.size());
  }
  t = std::string("<root xmlns=\"") + kNamespaceMDFe + "\">" + fb::trim(t) + "</root>";
  fb::platform::TqbkMDFeKarstUtils u;
  std::string chaveManifesto, chaveEvento, mdfeProc;
  u.ConsultarXPath(t,
                   "//*[local-name()=\"mdfeProc\"]/*[local-name()=\"protMDFe\"]/*[local-name()=\"infProt\"]"
                   "/*[local-name()=\"chMDFe\"]",
                   false, "", chaveManifesto);
  u.ConsultarXPath(t, "//*[local-name()=\"eventoMDFe\"]/*[local-name()=\"infEvento\"]/*[local-name()=\"chMDFe\"]",
                   true, "", chaveEvento);
  if (fb::ifind(chaveManifesto, chaveEvento) == std::string::npos)
    throw std::runtime_error("Erro ao comparar a chave do MDF-e");
  u.ConsultarXPath(t, "//*[local-name()=\"mdfeProc\"]", false, "", mdfeProc);
  return mdfeProc;
}

// ---- print, export, edit ------------------------------------------------------------------------

std::string TqbkMDFe::XmlComTarja(const std::string& xml, bool mensagemPropria) {
  const bool cancelamento = EhXmlCancelamento(xml);
  if (!cancelamento && !EhXmlEncerramento(xml)) return xml;
  std::string mdfeProc;
  try {
    mdfeProc = ExtrairMDFeProc(xml);
  } catch (const std::exception&) {
    // Printing asks for a message of its own here, while export and edit let the original error
    // through to their own handlers.
    if (!mensagemPropria) throw;
    throw EqbkMDFeReportException(cancelamento
                                      ? "Os XMLs de envio e cancelamento informados não pertencem a mesma MDF-e"
                                      : "Os XMLs de envio e encerramento informados não pertencem a mesma MDF-e");
  }
  // Set only once the extraction has succeeded. These parameters reach the print only if this
  // method runs after PrepararParametrosImpressao and before EntregarImpressao.
  DefinirParametroImpressao("ImprimirTarjaCanceladaEncerrada", "1");
  DefinirParametroImpressao("FraseCanceladaEncerrada", cancelamento ? "CANCELADA" : "ENCERRADA");
  return mdfeProc;
}

TqbkMDFeDamdfe& TqbkMDFe::EntregarImpressao(const std::string& xml) {
  auto& damdfe = ObterDamdfe();
  auto& ps = ObterKarstX().PrintSettings();
  // The list is turned into text at this moment: a parameter defined afterwards does not reach the
  // print settings.
  ps.Parametros = ParametrosImpressao();
  ps.Xml = xml;
  return damdfe;
}

void TqbkMDFe::ImprimirMDFe(const std::string& aXMLDestinatario, const std::string& aModelo,
                            const std::string& aImpressora) {
  // Checked outside the try block so that the caller receives this exception type; standard
  // exceptions raised inside the block become EqbkMDFeReportException with the same message.
  if (aXMLDestinatario.empty())
    throw EqbkMDFeCheckParamsException("O parâmetro aXMLDestinatario não pode ser vazio");
  try {
    DoProgress("ImprimirMDFe: Carregando as configurações");
    PrepararParametrosImpressao();
    if (!aModelo.empty()) {
      DoProgressFmt("ImprimirMDFe: Imprimindo usando modelo %s", aModelo);
      DefinirParametroImpressao("ArquivoRtm", aModelo);
    }
    const std::string xml = XmlComTarja(aXMLDestinatario, true);
    DefinirParametroImpressao("Impressora", aImpressora);
    auto& damdfe = EntregarImpressao(xml);
    DoProgress("ImprimirMDFe: Iniciando impressão do MDFe");
    damdfe.Imprimir();
  } catch (const std::exception& e) {
    throw EqbkMDFeReportException(e.what());
  }
  DoProgress("ImprimirMDFe: Impressão do MDFe finalizada");
}

void TqbkMDFe::ExportarMDFe(const std::string& aXMLDestinatario, const std::string& aModelo, int aFormato,
                            const std::string& aArquivo) {
  if (aXMLDestinatario.empty()) throw EqbkMDFeCheckParamsException("Favor preencher o campo aXMLDestinatario");
  try {
    DoProgress("ExportarMDFe: Carregando as configurações");
    PrepararParametrosImpressao();
    if (!aModelo.empty()) {
      DoProgressFmt("ExportarMDFe: Exportando usando arquivo %s", aModelo);
      DefinirParametroImpressao("ArquivoRtm", aModelo);
    }
    // Appending without a search cannot create a duplicate, because the list was just rebuilt
    // without this name.
    parametrosImpressao_.emplace_back("FormatoExportacao", std::to_string(aFormato));
    const std::string xml = XmlComTarja(aXMLDestinatario, false);
    DoProgressFmt("ExportarMDFe: Exportando para o arquivo %s", aArquivo);
    DefinirParametroImpressao("SalvarComo", aArquivo);
    auto& damdfe = EntregarImpressao(xml);
    DoProgress("ExportarMDFe: Iniciando exportação do MDFe");
    damdfe.Exportar();
  } catch (const std::exception& e) {
    throw EqbkMDFeReportException(e.what());
  }
  DoProgress("ExportarMDFe: Exportação do MDFe finalizada");
}

void TqbkMDFe::EditarModeloMDFe(const std::string& aXML, const std::string& aModelo) {
  if (aXML.empty()) throw EqbkMDFeCheckParamsException("Favor preencher o campo aXML");
  try {
    DoProgress("EditarModeloMDFe: Carregando as configurações");
    PrepararParametrosImpressao();
    if (!aModelo.empty()) {
      DoProgressFmt("EditarModeloMDFe: Editando arquivo %s", aModelo);
      DefinirParametroImpressao("ArquivoRtm", aModelo);
    }
    // The argument is evaluated before EntregarImpressao starts, so the stamp parameters are
    // already in the list when it is turned into text.
    auto& damdfe = EntregarImpressao(XmlComTarja(aXML, false));
    DoProgress("EditarModeloMDFe: Iniciando edição do modelo");
    damdfe.Editar();
  } catch (const std::exception& e) {
    throw EqbkMDFeReportException(e.what());
  }
  DoProgress("EditarModeloMDFe: Edição do modelo finalizada");
}

// ---- e-mail -------------------------------------------------------------------------------------

std::string TqbkMDFe::AnexarArquivos(bool aAnexarPdf, const std::string& aOutros, const std::string& aNomePdf,
                                     const std::string& aNomeXml, const std::string& aXml) {
  // Returns the attachment paths one per line: extra files first, then the XML, then the PDF if
  // requested. The extras are checked before anything is written, so a missing one stops the work
  // with no temporary file created.
  DoProgress("Processando anexos");
  auto& u = ObterKarstUtils();
  std::vector<std::string> lista;
  for (const std::string& item : u.DividirTexto(fb::trim(aOutros), ",")) {
    const std::string nome = fb::trim(item);
    // Blank items are skipped: "a.txt, ,b.txt" gives two files.
    if (nome.empty()) continue;
    // With the error code overload a path that cannot be examined counts as not found instead of
    // raising a filesystem error.
    std::error_code ec;
    if (!fs::is_regular_file(nome, ec))
      throw CreateFmt<EqbkMDFeArquivoNaoEncontradoException>("O arquivo \"%s\" informado nos anexos não foi encontrado",
                                                             nome);
    lista.push_back(nome);
  }
  DoProgress("Anexando XML");
  pausa();
  DoProgressFmt("Nome do arquivo temporário de XML = \"%s\"", aNomeXml);
  lista.push_back(aNomeXml);
  // The text is UTF-8 already: written as it is.
  u.GravarArquivo(aXml, aNomeXml);
  if (aAnexarPdf) {
    DoProgress("Anexando DAMDFE PDF");
    pausa();
    DoProgressFmt("Nome do arquivo temporário de DAMDFE PDF = \"%s\"", aNomePdf);
    ExportarMDFe(aXml, "", 1, aNomePdf);
    lista.push_back(aNomePdf);
  }
  return fb::trim(fb::join(lista, "\r\n"));
}

void TqbkMDFe::EnviaEmailXMLMDFe(const std::string& aArquivoXml, const std::string& aOutros,
                                 const std::string& aEmailDestinatario) {
  DoProgressFmt(
      "Iniciando envio de email com os seguintes parâmetros: aArquivoXml=\"%s\", aOutros=\"%s\", "
      "aEmailDestinatario=\"%s\"",
      aArquivoXml, aOutros, aEmailDestinatario);
  auto& u = ObterKarstUtils();
  const std::string xml = u.LerXml(aArquivoXml);
  if (!u.XmlValido(xml)) throw EqbkMDFeXMLInvalidoException("O xml informado é inválido");

  std::string id;
  // A document counts as an event only when infEvento has a non-empty Id; otherwise it must be a
  // manifest with an infMDFe Id.
  const bool evento = u.ConsultarXPath(xml, "//*[local-name()=\"infEvento\"]/@Id", true, "", id) && !id.empty();
  std::string chave;
  if (evento) {
    // An event's Id is "ID" + type + key + sequence: the key is its chMDFe.
    u.ConsultarXPath(xml, "//*[local-name()=\"infEvento\"]/*[local-name()=\"chMDFe\"]", true, "", chave);
  } else {
    if (!u.ConsultarXPath(xml, "//*[local-name()=\"infMDFe\"]/@Id", true, "", id) || id.empty())
      throw EqbkMDFeXMLInvalidoException(
          "O xml informado é inválido pois não contém a tag infEvento nem a tag infMDFe");
    // The key is the last 44 characters of the Id: one of 48, MDFe plus the key, is cut from
    // position 4. A shorter Id is kept whole and fails the digit check below.
    chave = id.size() > 44 ? id.substr(id.size() - 44) : id;
  }
  chave = fb::trim(chave);
  // The key names the temporary files: 44 digits and nothing else.
  if (!somenteDigitos(chave, 44)) throw EqbkMDFeXMLInvalidoException("O xml informado é inválido");

  const std::string pasta = DiretorioTemporario();
  std::string nomeXml = pasta + chave + "-mdfe.xml";
  const std::string nomePdf = pasta + chave + ".pdf";
  bool anexarPdf = false;
  if (evento) {
    std::string tipo;
    if (u.ConsultarXPath(xml, "//*[local-name()=\"tpEvento\"]", true, "", tipo)) {
      tipo = fb::trim(tipo);
      // Type 110111 ends in -can.xml, 110115 in -incdfe.xml and any other in -enc.xml. When the
      // query finds no tpEvento the name keeps -mdfe.xml.
      nomeXml = pasta + chave + (tipo == "110111" ? "-can.xml" : tipo == "110115" ? "-incdfe.xml" : "-enc.xml");
    }
  } else {
    // Only a manifest can have its PDF attached; for an event the flag stays false.
    anexarPdf = EmailSettings().AnexarDAMDFEPDF;
  }
  const std::string destinatario = !aEmailDestinatario.empty() ? aEmailDestinatario : EmailSettings().EmailDestinatario;
  DoProgressFmt("Email destinatário escolhido = \"%s\"", destinatario);

  // Runs after success and failure alike. The PDF name is tried even when no PDF was made, since
  // apagar ignores a missing file.
  auto limpar = [&] {
    DoProgress("Apagando arquivos temporários");
    apagar(nomeXml);
    apagar(nomePdf);
  };
  try {
    const std::string anexos = AnexarArquivos(anexarPdf, aOutros, nomePdf, nomeXml, xml);
    DoProgressFmt("Anexos processados = %s", anexos);
    ObterKarstX().EnviarEmail(destinatario, fb::replaceAll(anexos, "\r\n", "\n"));
  } catch (...) {
    limpar();
    throw;
  }
  limpar();
}

}  // namespace fb::mdfe
