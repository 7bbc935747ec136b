// "Editar Modelo DANFE": the dialogs in their order, the DANFE layout opened in the print
// engine's edit operation over a chosen note, a file that cannot be opened, the items not yet
// available, and the button that "Cancelar" gives back.
#include "AmbienteNFe.h"

#include "robot/processor/nfe/EditorModelos.h"

#include <QPushButton>

#include <gtest/gtest.h>

using namespace robo;
namespace fs = std::filesystem;

TEST(EditorModelos, DanfeAbertoNoEditorSobreANotaEscolhida) {
  AmbienteNFe amb;
  TFAgente& a = *amb.a;
  EXPECT_FALSE(a.btnEditarDanfe->isEnabled());  // locked while the robot is active
  const qlonglong reg = amb.inserirNota(501);
  a.Processador->ProcessarComando("PROCESSAR_NFE", reg);
  const QString chave = a.Servidor.consultar("SELECT CHAVE_NFE FROM NFE_CABECALHO WHERE REGISTRO_NFE = ?", {reg})
                            .valor(0, 0)
                            .toString();
  ASSERT_EQ(chave.size(), 44) << amb.a.tela().toStdString();
  a.Button3Click();
  EXPECT_TRUE(a.btnEditarDanfe->isEnabled());

  TEditorModelos& editor = *amb.fluxo->editor;
  QStringList avisos, pedidos;
  QStringList arquivos = {QString::fromStdString((amb.a.home() / "XmlDestinatario" / (chave.toStdString() + "-nfe.xml")).string()),
                          QString::fromStdString((amb.a.home() / "DANFE" / "Retrato.rtm").string()),
                          QString::fromStdString((amb.a.home() / "DANFE" / "paisagem.rtm").string())};
  editor.dialogos.avisar = [&](const QString& titulo, const QString& texto) { avisos << titulo + ": " + texto; };
  editor.dialogos.abrirArquivo = [&](const QString&, const QString& filtro, const QString& titulo) {
    pedidos << titulo + " " + filtro;
    return arquivos.isEmpty() ? QString() : arquivos.takeFirst();
  };
  editor.dialogos.escolher = [](const QString& titulo, const QString& texto, const QStringList& botoes) {
    EXPECT_EQ(titulo, "Seleção");
    EXPECT_EQ(texto, "- Qual modelo de layout DANFE NFe deseja editar?");
    EXPECT_EQ(botoes, QStringList({"Retrato", "Paisagem"}));
    return 1;
  };
  const fs::path previas = amb.a.home() / "Visualizacao";
  a.RadioGroup4->setItemIndex(0);
  a.btnEditarDanfe->click();
  EXPECT_EQ(avisos, QStringList({"Editar modelo DANFE: - Selecione a seguir um arquivo XML NFe assinado",
                                 "Editar modelo DANFE: - Selecione a seguir o arquivo RTM modelo RETRATO a ser editado",
                                 "Editar modelo DANFE: - Selecione a seguir o arquivo RTM modelo PAISAGEM a ser editado"}));
  EXPECT_EQ(pedidos.value(0), "Selecione um arquivo XML NFe assinado... Arquivo DANFE XML Assinado (*.xml)");
  EXPECT_EQ(pedidos.value(2), "Selecione o arquivo RTM a ser editado... Arquivo RTM modelo PAISAGEM (*.rtm)");
  // The layout was laid out over the note: a preview of it.
  ASSERT_TRUE(fs::exists(previas)) << amb.a.tela().toStdString();
  EXPECT_FALSE(fs::is_empty(previas));

  // A file that is not there.
  arquivos = {"/nao/existe.xml"};
  a.btnEditarDanfe->click();
  EXPECT_TRUE(amb.a.tela().contains("Arquivo selecionado não pode ser aberto pelo processo,"));

  // The families not built yet say so, without a dialog.
  avisos.clear();
  a.RadioGroup4->setItemIndex(4);
  a.btnEditarDanfe->click();
  EXPECT_TRUE(avisos.isEmpty());
  EXPECT_TRUE(amb.a.tela().contains("\"Dacte CT-e - Normal\" ainda não pode ser editado nesta versão"));
}
