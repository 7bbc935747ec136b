/*
 * Opens a print layout for editing, choosing the NF-e, DPEC or CL-e component, or an installed
 * hook, by the alteration index of the settings page. The constructor fills the dialog callables
 * with Qt boxes, and the button handler talks to the user through them and the form. The handler
 * copies the page settings to the form's components, collects an XML and two layout files, and
 * only then branches on the index. The components belong to the form, so what is set here stays in
 * them afterwards.
 */
#include "robot/processor/nfe/EditorModelos.h"

#include "common/IniFile.h"
#include "common/Paths.h"
#include "fiscal/cle/qbkCLe.h"
#include "fiscal/nfe/component/qbkNFe.h"
#include "fiscal/nfe/component/qbkNFeDPEC.h"
#include "robot/AGENTE_V05.h"
#include "robot/processor/shared/Conversoes.h"

#include <QFileDialog>
#include <QMessageBox>
#include <QPushButton>

namespace robo {

using namespace conversoes;

namespace fs = std::filesystem;

namespace {

const QString kTitulo = "Editar modelo DANFE";

}  // namespace

// The callables capture this object, so a copy of the editor would still go through the first one,
// which must outlive them.
TEditorModelos::TEditorModelos(TFAgente& form) : form_(form) {
  dialogos.avisar = [this](const QString& titulo, const QString& texto) {
    QMessageBox::information(&form_, titulo, texto);
  };
  // Qt takes the title before the folder and filter, so the arguments are reordered here.
  dialogos.abrirArquivo = [this](const QString& pasta, const QString& filtro, const QString& titulo) {
    return QFileDialog::getOpenFileName(&form_, titulo, pasta, filtro);
  };
  dialogos.escolher = [this](const QString& titulo, const QString& texto, const QStringList& botoes) {
    QMessageBox caixa(QMessageBox::Question, titulo, texto, QMessageBox::NoButton, &form_);
    std::vector<QAbstractButton*> b;
    for (const QString& t : botoes) b.push_back(caixa.addButton(t, QMessageBox::AcceptRole));
    caixa.addButton(QMessageBox::Cancel);
    caixa.exec();
    // Buttons are kept in the order of the given texts, so the position is the answer: with
    // Retrato and Paisagem, clicking Paisagem gives 1. Cancel is not in the vector and falls
    // through to -1.
    for (std::size_t i = 0; i < b.size(); ++i)
      if (caixa.clickedButton() == b[i]) return static_cast<int>(i);
    return -1;
  };
}

void TEditorModelos::Button7Click() {
  const ParametrosPagina par = form_.parametros();
  const int item = par.tipoAlteracao;
  // Items 4 and 5 work only with their hooks installed. Testing them here ends the operation
  // before the user is asked for any file.
  if ((item == 4 && !EditarModeloDACTE) || (item == 5 && !EditarModeloMDFe)) {
    form_.adicionarTela("Editar Modelo DANFE: o modelo \"" + par.tipoAlteracaoTexto.trimmed() +
                        "\" ainda não pode ser editado nesta versão");
    return;
  }
  if (item < 0) return;
  const fs::path home = form_.inicio().home;
  fb::nfe::TqbkNFe& nfe = *form_.qbkNFe1;
  fb::nfe::TqbkNFeDPEC& dpec = *form_.qbkNFeDPEC1;
  // Both components get the same limits, delimiter and logo, whichever the item uses later. A
  // blank logo setting leaves the component's current logo in place.
  for (fb::nfe::TDanfeSettings* d : {&nfe.DanfeSettings(), &dpec.DanfeSettings()}) {
    d->SetInfCplMaxCol(par.infCplMaxColunas);
    d->SetInfCplMaxRow(par.infCplMaxLinhas);
    d->LineDelimiter = "|";
    if (!par.logoEmitente.trimmed().isEmpty()) d->LogotipoEmitente = s(par.logoEmitente.trimmed());
  }
  const std::string templates = (home / "NFE" / "Templates").string() + "/";
  nfe.SetDiretorioTemplates(templates);
  dpec.SetDiretorioTemplates(templates);

  // These stay empty when the INI file is absent or the item is another one, and the editors then
  // receive empty texts.
  QString protocolo, dataHora, cleEnvio, cleRetorno;
  const fs::path ini = fb::resolveNoCase(home / "EDITAR_DANFE.INI");
  if (fs::exists(ini) && item == 1) {
    const fb::IniFile f(ini);
    protocolo = QString::fromStdString(f.readString("DPEC", "PROTOCOLO"));
    dataHora = QString::fromStdString(f.readString("DPEC", "DATA_HORA"));
  }
  if (fs::exists(ini) && item == 2) {
    const fb::IniFile f(ini);
    cleEnvio = QString::fromStdString(f.readString("CLE", "CLE_ENV"));
    cleRetorno = QString::fromStdString(f.readString("CLE", "CLE_RET"));
  }

  // A cancelled dialog returns an empty name and ends like a file that cannot be opened: ERobo
  // leaves the handler, so no later step runs.
  auto escolherArquivo = [&](const QString& aviso, const QString& pasta, const QString& filtro, const QString& titulo) {
    dialogos.avisar(kTitulo, aviso);
    const QString f = dialogos.abrirArquivo(pasta, filtro, titulo);
    if (f.isEmpty() || !fs::is_regular_file(s(f)))
      throw ERobo("Arquivo selecionado não pode ser aberto pelo processo,\r\n- Usuário/aplicação não tem permissões "
                  "suficientes.");
    return f;
  };
  const fs::path pastaXml = home / "XmlDestinatario";
  const QString xmlArquivo = escolherArquivo(
      "- Selecione a seguir um arquivo XML NFe assinado",
      QString::fromStdString((fs::is_directory(pastaXml) ? pastaXml : home).string()),
      "Arquivo DANFE XML Assinado (*.xml)", "Selecione um arquivo XML NFe assinado...");
  const QString gabarito = par.gabaritoDanfe.trimmed();
  const fs::path pastaRtm = gabarito.isEmpty() ? home : fs::path(fb::toPosixPath(s(gabarito))).parent_path();
  // A bare file name such as "modelo.rtm" has an empty parent folder, so the dialog then starts in
  // the home folder.
  const QString inicioRtm = QString::fromStdString((pastaRtm.empty() ? home : pastaRtm).string());
  const QString retrato = escolherArquivo("- Selecione a seguir o arquivo RTM modelo RETRATO a ser editado", inicioRtm,
                                          "Arquivo RTM modelo RETRATO (*.rtm)", "Selecione o arquivo RTM a ser editado...");
  const QString paisagem = escolherArquivo("- Selecione a seguir o arquivo RTM modelo PAISAGEM a ser editado", inicioRtm,
                                           "Arquivo RTM modelo PAISAGEM (*.rtm)", "Selecione o arquivo RTM a ser editado...");
  // The editors receive the content of the note, not its path.
  const std::string xml = fb::readFile(fb::toPosixPath(s(xmlArquivo)));

  switch (item) {
    case 0: {
      // Both paths are stored before the choice, so they remain in the component even if the user
      // cancels it.
      nfe.DanfeSettings().ModeloPaisagem = s(paisagem);
      nfe.DanfeSettings().ModeloRetrato = s(retrato);
      const int escolha =
          dialogos.escolher("Seleção", "- Qual modelo de layout DANFE NFe deseja editar?", {"Retrato", "Paisagem"});
      if (escolha < 0) return;
      nfe.EditarModeloDanfe("0001", xml, s(escolha == 0 ? retrato : paisagem));
      break;
    }
    case 1:
      // The DPEC layout is shown over the chosen note, with the registration of the INI file.
      dpec.EditarModeloDanfe(xml, s(protocolo), s(gabarito.isEmpty() ? retrato : gabarito), s(dataHora));
      break;
    case 2: {
      // The cover (the request sent and the authority's answer, as texts or file names) over the
      // cover layout of the home's templates folder.
      if (!form_.qbkCle1) form_.qbkCle1 = std::make_shared<fb::cle::TqbkCle>();
      fb::cle::TqbkCle& cle = *form_.qbkCle1;
      // The files are installed only when the cover layout is missing, so a layout already there
      // is not installed over.
      if (!fs::exists(home / "NFE" / "Templates" / "Impressao" / "ModeloCLe.rtm"))
        fb::cle::InstalarArquivosCLe(templates, (home / "NFE" / "Esquemas").string() + "/");
      cle.SetDiretorioTemplates(templates);
      cle.EditarModelo(s(cleEnvio), s(cleRetorno));
      break;
    }
    case 3:
      nfe.EditarModeloCCe(xml);
      break;
    case 4:
      EditarModeloDACTE(xml);
      break;
    case 5:
      EditarModeloMDFe(xml);
      break;
    // An index above 5 changes no layout.
    default:
      break;
  }
}

}  // namespace robo
