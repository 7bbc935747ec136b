// The NFS-e component, its document dataset and the reply converter set up for one company:
// folders and files under the home's NFS/ (installed when missing), environment and certificate
// kind from the settings page, the company's certificate and PIN, CNPJ and municipal
// registration, the city (else the company's address city), the mapping file of the send kind,
// the converter's folders, city and component, the reply-log event; then the component saves its
// configuration. Each step leaves its code trace; the PIN is never traced.
#include "robot/processor/nfse/ProcessarNFSe.h"

#include "fiscal/nfse/qbkNFSe.h"
#include "fiscal/nfse/qbkNFSeArquivos.h"
#include "fiscal/nfse/qbkNFSeConverterAdapter.h"
#include "fiscal/nfse/qbkNFSeDataset.h"
#include "fiscal/nfse/qbkProxyNFSe.h"
#include "robot/AGENTE_V05.h"
#include "robot/processor/shared/Conversoes.h"
#include "robot/uUtilitarios.h"
#include "robot/processor/shared/SqlEmpresa.h"

#include <QRegularExpression>

namespace robo {

using namespace conversoes;

namespace fs = std::filesystem;

namespace {

std::string pasta(const fs::path& p) { return p.string() + "/"; }

fb::nfse::TCertificadoKind tipoCertificado(const QString& t) {
  if (t == "Smartcard") return fb::nfse::ckSmartCard;
  if (t == "Active Diretory") return fb::nfse::ckActiveDiretory;
  if (t == "Memory") return fb::nfse::ckMemory;
  if (t == "Local Machine") return fb::nfse::ckLocalMachine;
  return fb::nfse::ckFile;
}

}  // namespace

bool TFluxoNFSe::ConfigurarNFSe(const QVariant& empresa, const QString& tipoEnvio, const QString& cidade,
                                const QString& inscricaoMunicipal, const QString& cnpj) {
  fb::nfse::TqbkNFSe& nfse = *form_.qbkNFSe1;
  fb::nfse::TqbkNFSeDataSet& ds = *form_.qbkNFSeDataSet1;
  fb::nfse::TqbkNFSeTrellis& conversor = *form_.qbkNFSeTrellis1;
  const ParametrosPagina par = form_.parametros();
  const db::SqlDialeto& d = form_.Servidor.dialeto();
  const fs::path h = home();
  const fs::path nfs = pastaNFS();
  CidadeSubstituida.clear();
  if (!arquivosInstalados_) {
    // Templates, mapping files, the TX2 template and the city file, written when missing or
    // not as this program ships them (the user's city file is kept).
    fb::nfse::InstalarArquivosNFSe(h, pastaPacotesEsquemas);
    arquivosInstalados_ = true;
  }
  fs::create_directories(nfs / "LOG");
  fs::create_directories(nfs / "XmlImpressao");

  // 1.
  proc_.InicioComando = QDateTime::currentDateTime();
  form_.LogDebug("Zorlen: Delete nfseConfig.ini");
  std::error_code ec;
  fs::remove(h / "nfseConfig.ini", ec);
  if (ec) form_.LogDebug("Zorlen: ERRO ao Delete nfseConfig.ini");
  form_.LogDebug("Zorlen: qbkNFSe1 Emp. " + empresa.toString() + " " + cnpj);

  // 2.
  nfse.SetArquivoLocais((nfs / "nfseLocais.ini").string());
  nfse.SetArquivoServidoresHom((nfs / "nfseServidoresHom.ini").string());
  nfse.SetArquivoServidoresProd((nfs / "nfseServidoresProd.ini").string());
  nfse.SetDiretorioLog(pasta(nfs / "LOG"));
  nfse.SetDiretorioXmlImpressao(pasta(nfs / "XmlImpressao"));
  nfse.SetMappingFileName("Mapping.txt");
  nfse.SetDiretorioTemplates(pasta(nfs / "Templates"));
  nfse.SetDiretorioEsquemas(pasta(nfs / "Esquemas"));
  nfse.GetConfiguracoesImpressao().SetArquivoMunicipios((nfs / "Templates" / "Impressao" / "municipios.txt").string());
  nfse.SetEnderecoServidorArquivos(s(enderecoServidorArquivos));
  nfse.SetEnderecoServicoImpressao(s(enderecoServicoImpressao));
  form_.LogDebug("qbkNFSe1.MappingFileName: " + q(nfse.GetMappingFileName()));
  // The city file's "LOCAIS" amends the component's city list: loaded now, so the city set below
  // is looked up in the home's list and not only in the built-in one.
  nfse.CarregarConfiguracoesCidade();

  // 3.
  nfse.SetAmbiente(par.ambienteProducao ? fb::nfse::akProducao : fb::nfse::akHomologacao);
  nfse.SetTipoCertificado(tipoCertificado(par.tipoCertificado));

  // 4. The company's certificate and PIN (the PIN only goes to the component).
  form_.LogDebug("Zorlen: Query1 Empresa: " + empresa.toString());
  const db::Resultado emp = form_.Servidor.consultar(sql_empresa::empresa(d), {empresa});
  if (emp.vazio()) throw ERobo("Empresa " + empresa.toString() + " não encontrada em EMPRESAS_USUARIAS");
  const QString pin = emp.valor(0, "PIN").toString();
  if (!pin.isEmpty()) nfse.SetPinCode(s(pin));
  form_.LogDebug("Zorlen: PIN");
  const QVariant certificado = emp.valor(0, "CERTIFICADO");
  const bool comCertificado = !certificado.isNull();
  form_.LogDebug("Zorlen: @Certificado");
  form_.LogDebug("Campo Certificado: " + certificado.toString());
  nfse.GetCertStrings().Clear();
  nfse.GetCertStrings().SetText(s(certificado.toString()));
  form_.LogDebug("Componente certificado: " + q(nfse.GetCertStrings().Text()));

  // 5.
  form_.LogDebug("Zorlen: CNPJ_Certificado");
  nfse.SetCNPJ(s(cnpj));
  form_.LogDebug("Zorlen: Inscricao Municipal");
  nfse.SetInscricaoMunicipal(s(inscricaoMunicipal));

  // 6. The city key. A text that can name no city (anything but letters, digits, blanks, hyphens
  // and apostrophes: a path, markup, control characters) is refused as it stands, never looked up
  // nor put into a path. A name the component does not know (or none at all: the component would
  // keep an earlier command's city) gives way to the company's address city, without blanks or
  // accents; a company without one, or whose city is unknown too or has no servers in the home,
  // fails the set-up naming both.
  form_.LogDebug("Zorlen: Cidade");
  static const QRegularExpression nomeCidade("^[\\p{L}\\p{N} '\\-]*$");
  const auto mostrada = [](QString t) {
    for (QChar& ch : t)
      if (ch.category() == QChar::Other_Control) ch = '?';
    return "\"" + (t.size() > 60 ? t.left(60) + "…" : t) + "\"";
  };
  if (!nomeCidade.match(cidade).hasMatch()) throw ERobo("Cidade da NFS-e inválida em <xCidade>: " + mostrada(cidade));
  try {
    if (cidade.trimmed().isEmpty()) throw ERobo("Cidade da NFS-e não informada em <xCidade>");
    nfse.SetCidade(s(cidade));
  } catch (const std::exception&) {
    form_.LogDebug("Zorlen: Query Cidade");
    const db::Resultado end = form_.Servidor.consultar(sql_nfse::cidadeDaEntidade(d), {emp.valor(0, "ENTIDADE")});
    const QString daEmpresa = end.vazio() ? QString() : RemoverAcentos(end.valor(0, "CIDADE").toString()).trimmed();
    form_.LogDebug("Zorlen: Cidade");
    const QString desconhecida = cidade.trimmed().isEmpty() ? QString("Cidade da NFS-e não informada em <xCidade>")
                                                            : "Cidade da NFS-e desconhecida: " + mostrada(cidade);
    if (daEmpresa.isEmpty()) throw ERobo(desconhecida + ", e a empresa não tem cidade no endereço");
    if (!nomeCidade.match(daEmpresa).hasMatch())
      throw ERobo(desconhecida + ", e a cidade do endereço da empresa é inválida: " + mostrada(daEmpresa));
    try {
      nfse.SetCidade(s(daEmpresa));
    } catch (const std::exception& ex) {
      throw ERobo(desconhecida + ", nem a cidade do endereço da empresa, " + mostrada(daEmpresa) + ": " +
                  QString::fromUtf8(ex.what()));
    }
    // The company's city stands in only where the home is set up for it: a city the servers file
    // of the environment has no section for has no service to go to, and the note would fail later
    // with a reason that names neither city.
    const fb::IniFile& servidores = nfse.GetIniServidores();
    if (!servidores.sectionExists(nfse.GetCidade()))
      throw ERobo(desconhecida + ", e a cidade do endereço da empresa, " + mostrada(daEmpresa) +
                  ", não está configurada no arquivo de servidores " + q(servidores.fileName().string()) +
                  ": corrija <xCidade> ou inclua a seção [" + q(nfse.GetCidade()) + "] nesse arquivo");
    CidadeSubstituida = desconhecida + ": usada a cidade do endereço da empresa, " + mostrada(daEmpresa);
    tela(" " + CidadeSubstituida);
  }
  // The city's own settings (its collection among them): the mapping file below and the TX2
  // conversion look files up by them, and the component may still hold an earlier command's city.
  nfse.CarregarConfiguracoesCidade();

  // 7. The replies are checked by the municipal services themselves.
  form_.LogDebug("Zorlen: Validar Esquema");
  nfse.SetValidarEsquemaAntesEnvio(false);

  // 8.
  std::string mapping = nfse.ObterArquivoMapping();
  if (tipoEnvio == "SINCRONO") {
    const std::size_t p = mapping.find("Mapping.txt");
    if (p != std::string::npos) mapping.replace(p, std::string("Mapping.txt").size(), "MappingEnvioSincrono.txt");
  }
  ds.SetMappingFileName(mapping);
  form_.LogDebug("qbkNFSeDataSet1.MappingFileName: " + q(ds.GetMappingFileName()));

  // 9.
  conversor.SetDiretorioEsquemas(nfse.GetDiretorioEsquemas());
  conversor.SetDiretorioScripts(pasta(nfs / "Scripts"));
  conversor.SetCidade(nfse.GetCidade());
  conversor.SetArquivoLocais(nfse.GetArquivoLocais());
  // The TX2 conversion makes the RPS XML through this component's city collection, so a provider
  // that signs while it generates uses the company's certificate set up above.
  conversor.SetComponente(&nfse);

  // 10.
  TFAgente* f = &form_;
  const std::shared_ptr<bool> semArquivo = respostaSemArquivo_;
  fb::nfse::TqbkNFSe& componente = *form_.qbkProxyNFSe1->GetComponenteNFSe();
  componente.SetOnLog([f, semArquivo](const std::string& nome, const std::string& id, const std::string& arquivo) {
    *semArquivo = false;
    f->NFSeProxyLog(nome, id, arquivo);
  });
  // A log file the disk refused is a warning: the call it records goes on, and a reply it held is
  // taken from the component (respostaLogada).
  TProcessadorComandos* p = &proc_;
  componente.SetOnFalhaLog([f, p, semArquivo](const std::string& nome, const std::string& arquivo,
                                               const std::string& motivo) {
    f->NFSeProxyLog(nome, std::string(), std::string());
    *semArquivo = QString::fromStdString(nome).contains("resposta", Qt::CaseInsensitive);
    p->AvisoLogDoComponente("NFS-e", arquivo, motivo);
  });
  nfse.SaveConfig("");
  ds.SetConfigSection("ENVIAR");
  return comCertificado;
}

}  // namespace robo
