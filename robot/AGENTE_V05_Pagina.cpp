// The settings page of the main window: every control with its caption, default, range and
// hint, and the registration of the settings that survive a restart.
#include "robot/AGENTE_V05.h"

#include "robot/uUtilitarios.h"

#include <QButtonGroup>
#include <QCheckBox>
#include <QComboBox>
#include <QFormLayout>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QRegularExpression>
#include <QSpinBox>
#include <QStatusBar>
#include <QTabWidget>
#include <QVBoxLayout>

#include <algorithm>

namespace robo {

// Buttons get their position in itens as id, so button i always shows itens[i]; ItemIndex,
// setItemIndex and itemTexto all rest on that match. The button group, the layout and the buttons
// are children of this box and are destroyed with it. No button is checked yet, so until
// setItemIndex or a click picks one the index is -1.
TRadioGroup::TRadioGroup(const QString& titulo, const QStringList& itens, QWidget* pai)
    : QGroupBox(titulo, pai), grupo_(new QButtonGroup(this)), itens_(itens) {
  auto* l = new QVBoxLayout(this);
  l->setContentsMargins(6, 4, 6, 4);
  l->setSpacing(1);
  for (int i = 0; i < itens.size(); ++i) {
    auto* b = new QRadioButton(itens[i], this);
    grupo_->addButton(b, i);
    l->addWidget(b);
  }
  // idClicked answers to a click, not to setChecked, so setting the choice from code through
  // setItemIndex does not emit clicado. The id is dropped here; a listener asks ItemIndex or
  // itemTexto for the new choice, which is already in place when the signal arrives.
  connect(grupo_, &QButtonGroup::idClicked, this, [this](int) { emit clicado(); });
}

// checkedId gives -1 while no button is checked, so callers must be ready for an index outside the
// list.
int TRadioGroup::ItemIndex() const { return grupo_->checkedId(); }

// An index without a button is ignored and the earlier choice stays: with two items, 5 or -1
// changes nothing. The call therefore cannot be used to clear the choice. The group is exclusive,
// so checking one button unchecks the previous one.
void TRadioGroup::setItemIndex(int i) {
  if (auto* b = grupo_->button(i)) b->setChecked(true);
}

// value() returns an empty string for an index outside the list, so a group with nothing checked
// gives empty text instead of failing.
QString TRadioGroup::itemTexto() const { return itens_.value(ItemIndex()); }

namespace {

const QString kDicaValidar = "Esse fleg faz com que o sistema faz uma\n validação do xml antes de enviar ao sefaz\n evitando assim um consumo no webservice";
const QString kDicaPorta2 = "Essa porta náo deve estar bloqueada ou usada por outro Software";

// The parent is passed apart from the layout because most layouts here are still unattached when
// their controls are added, and such a layout cannot give the control an owner. The helper returns
// the box so that the caller can register it and keep the pointer in one expression.
QCheckBox* novaCaixa(QWidget* pai, QLayout* l, const char* nome, const QString& texto, bool marcada,
                     const QString& dica = {}) {
  auto* c = new QCheckBox(texto, pai);
  c->setObjectName(nome);
  c->setChecked(marcada);
  if (!dica.isEmpty()) c->setToolTip(dica);
  l->addWidget(c);
  return c;
}

// The field starts empty; the few text defaults are set by montarPagina after this returns. senha
// only changes what is shown on the screen: text() still returns the real characters. How the
// value is stored is decided separately, by the second argument of guardar.
QLineEdit* novoCampo(QWidget* pai, QFormLayout* f, const char* nome, const QString& rotulo, bool senha = false,
                     const QString& dica = {}) {
  auto* e = new QLineEdit(pai);
  e->setObjectName(nome);
  if (senha) {
    e->setEchoMode(QLineEdit::Password);
    e->setStyleSheet("lineedit-password-character: 42");  // masked with "*"
  }
  if (!dica.isEmpty()) e->setToolTip(dica);
  f->addRow(rotulo, e);
  return e;
}

QSpinBox* novoNumero(QWidget* pai, QFormLayout* f, const char* nome, const QString& rotulo, int padrao, int minimo,
                     int maximo) {
  auto* s = new QSpinBox(pai);
  s->setObjectName(nome);
  // The range must come before the value. A new QSpinBox runs from 0 to 99 and setValue cuts
  // whatever lies outside the current range, so a default above 99 set first would be lost without
  // notice.
  s->setRange(minimo, maximo);
  s->setValue(padrao);
  f->addRow(rotulo, s);
  return s;
}

TRadioGroup* novoRadio(QWidget* pai, QLayout* l, const char* nome, const QString& titulo, const QStringList& itens,
                       int padrao) {
  auto* r = new TRadioGroup(titulo, itens, pai);
  r->setObjectName(nome);
  // Choosing the default does not emit clicado, because the group reports clicks only. An invalid
  // padrao would leave the group with no choice at all.
  r->setItemIndex(padrao);
  l->addWidget(r);
  return r;
}

// The label's own font is copied and only made bold, which keeps the family and size of the
// surrounding page. Word wrap lets a long note grow downwards instead of widening its box.
QLabel* nota(QWidget* pai, const QString& texto) {
  auto* l = new QLabel(texto, pai);
  QFont f = l->font();
  f.setBold(true);
  l->setFont(f);
  l->setWordWrap(true);
  return l;
}

}  // namespace

// Creates the controls and stores them in the members that the other methods use without a null
// check, so it has to run before parametros or any restoring of settings. What is set here is also
// the default that stays when the file has no usable value. Only controls passed through guardar
// are registered as settings; a new control left out of it works on the page but is not
// registered. The buttons are created here without being connected to any action.
void TFAgente::montarPagina() {
  auto* central = new QWidget(this);
  setCentralWidget(central);
  auto* raiz = new QVBoxLayout(central);
  raiz->setContentsMargins(6, 6, 6, 6);

  // Banner and alias.
  auto* topo = new QHBoxLayout;
  Panel1 = new QLabel(central);
  Panel1->setObjectName("Panel1");
  Panel1->setAlignment(Qt::AlignCenter);
  Panel1->setAutoFillBackground(true);
  Panel1->setMinimumHeight(30);
  QFont fb = Panel1->font();
  fb.setBold(true);
  fb.setPointSize(fb.pointSize() + 3);
  Panel1->setFont(fb);
  // The stretch of 1 gives all spare width to the banner, while Panel3 keeps to its own size with
  // a minimum of 160.
  topo->addWidget(Panel1, 1);
  Panel3 = new QLabel(central);
  Panel3->setObjectName("Panel3");
  Panel3->setAlignment(Qt::AlignCenter);
  Panel3->setMinimumWidth(160);
  Panel3->setFrameShape(QFrame::StyledPanel);
  topo->addWidget(Panel3);
  raiz->addLayout(topo);

  // Main area: environment and versions, connection, data server, buttons.
  auto* principal = new QHBoxLayout;
  auto* radios = new QGridLayout;
  auto* colunaA = new QVBoxLayout;
  auto* colunaB = new QVBoxLayout;
  // Index 0, Homologação, is the default, and parametros reports production only for index 1. A
  // page without a stored choice therefore works against the test environment. The order of the
  // two entries carries this meaning, so swapping them would swap the environments.
  RadioGroup1 = guardar(novoRadio(central, colunaA, "RadioGroup1", "Ambiente Sefaz", {"Homologação", "Produção"}, 0));
  RadioGroup2 = guardar(novoRadio(central, colunaA, "RadioGroup2", "Versão NF-e", {"vm 60 ( NF-e 4.0 )"}, 0));
  // parametros only asks whether the first entry is chosen, here and for RadioGroup6. With a
  // single entry that holds from the start; an entry inserted ahead of it would take over the
  // meaning of "first".
  RadioGroup5 = guardar(novoRadio(central, colunaA, "RadioGroup5", "Versão CT-e",
                                  {"vm300", "vm300a", "vm200", "vm104", "vm103"}, 0));
  RadioGroup6 = guardar(novoRadio(central, colunaA, "RadioGroup6", "Versão Esquema Sefaz", {"pl_009 - NF-e 4.00"}, 0));
  // The chosen caption itself, not its index, goes out through parametros as tipoCertificado, and
  // the caption of RadioGroup5 goes out as versaoCTe in the same way. Correcting the spelling of
  // an entry therefore changes the value its users receive.
  RadioGroup3 = guardar(novoRadio(central, colunaB, "RadioGroup3", "Tipo Certificado",
                                  {"File", "Smartcard", "Active Diretory", "Memory", "Local Machine"}, 0));
  // The card or token of the kind "Smartcard": its PKCS#11 module, which token, and the PIN (kept
  // in the secrets file, like every password of the page).
  auto* a3 = new QGroupBox("Cartão / Token (A3)", central);
  auto* fa3 = new QFormLayout(a3);
  edtModuloPkcs11 = guardar(novoCampo(a3, fa3, "edtModuloPkcs11", "Módulo PKCS#11", false,
                                      "Biblioteca PKCS#11 do cartão ou token (vazio: a do OpenSC, quando instalada)"));
  edtTokenPkcs11 = guardar(novoCampo(a3, fa3, "edtTokenPkcs11", "Token", false,
                                     "Rótulo ou número de série do token (vazio: o único presente)"));
  // Two separate switches apply to a secret: true in novoCampo masks the typing, and true as the
  // second argument of guardar marks the value as a secret. Edit13, Edit7, edtClient_Secret and
  // edtChaveSegura follow the same pattern, and a new password field needs both.
  edtPinPkcs11 = guardar(novoCampo(a3, fa3, "edtPinPkcs11", "PIN", true,
                                   "PIN do cartão ou token; um PIN recusado pelo token não é tentado de novo"),
                         true);
  colunaB->addWidget(a3);
  // The stretches take up the spare height, so the groups stay together at the top of both columns
  // instead of spreading apart when the window grows.
  colunaA->addStretch();
  colunaB->addStretch();
  radios->addLayout(colunaA, 0, 0);
  radios->addLayout(colunaB, 0, 1);
  principal->addLayout(radios);

  auto* conexao = new QGroupBox("Conexão", central);
  auto* fc = new QFormLayout(conexao);
  // Built without novoRadio because a form layout takes rows: addRow with a single widget lets the
  // group span the caption and field columns. guardar receives it before it has an object name, as
  // happens with cbFusoHorario and the rdb buttons, so the name cannot be relied on at the moment
  // of registration.
  rgTipoBanco = guardar(new TRadioGroup("Banco de Dados", {"SQLite (embutido)", "SQL Server (ODBC)"}, conexao));
  rgTipoBanco->setObjectName("rgTipoBanco");
  rgTipoBanco->setItemIndex(0);
  fc->addRow(rgTipoBanco);
  Edit10 = guardar(novoCampo(conexao, fc, "Edit10", "Servidor"));
  edtPortaSQL = guardar(novoCampo(conexao, fc, "edtPortaSQL", "Porta SQL"));
  // A default must be on the page before the settings are restored, since a setting missing from
  // the file leaves the control as it stands. The port is plain text here, with no check for
  // digits or range.
  edtPortaSQL->setText("1433");
  Edit11 = guardar(novoCampo(conexao, fc, "Edit11", "Banco de Dados"));
  Edit12 = guardar(novoCampo(conexao, fc, "Edit12", "Usuário"));
  Edit13 = guardar(novoCampo(conexao, fc, "Edit13", "Senha", true), true);
  Edit15 = guardar(novoCampo(conexao, fc, "Edit15", "Dicionário"));
  edtDriverODBC = guardar(novoCampo(conexao, fc, "edtDriverODBC", "Driver ODBC"));
  edtDriverODBC->setText("FreeTDS");
  SpeedButton2 = new QPushButton("Testar Conexao", conexao);
  SpeedButton2->setObjectName("SpeedButton2");
  fc->addRow(SpeedButton2);
  principal->addWidget(conexao, 1);

  auto* direita = new QVBoxLayout;
  auto* dataServer = new QGroupBox("Data Server", central);
  auto* fd = new QFormLayout(dataServer);
  // Read-only and not passed through guardar: the address is shown, not configured, and parametros
  // reads it back from this field as ipRobo. An address fixed by the user goes in edtIPLocal
  // instead.
  Edit8 = novoCampo(dataServer, fd, "Edit8", "IP", false, "IP local da maquina que esta o Robo");
  Edit8->setReadOnly(true);
  // Neither port gets a default, unlike the SQL port above. A page without a settings file
  // therefore has both fields empty, which is the state that avisarSemPortas explains to the user.
  Edit14 = guardar(novoCampo(dataServer, fd, "Edit14", "Porta do Robo", false,
                             "Porta do Robo para ser chamado via aplicação\n" + kDicaPorta2));
  Edit21 = guardar(novoCampo(dataServer, fd, "Edit21", "Porta do Robo HTTP", false,
                             "Porta do Robo HTTP para ser chamado via aplicações HTTP ou metodo Post(funçao SQL)\n" +
                                 kDicaPorta2));
  direita->addWidget(dataServer);
  auto* botoes = new QHBoxLayout;
  Button1 = new QPushButton("Ativar", central);
  Button1->setObjectName("Button1");
  Button3 = new QPushButton("Cancelar", central);
  Button3->setObjectName("Button3");
  Button3->setEnabled(false);
  Button2 = new QPushButton("Sair", central);
  Button2->setObjectName("Button2");
  botoes->addWidget(Button1);
  botoes->addWidget(Button3);
  botoes->addWidget(Button2);
  direita->addLayout(botoes);
  direita->addStretch();
  principal->addLayout(direita);
  raiz->addLayout(principal);

  PageControl1 = new QTabWidget(central);
  PageControl1->setObjectName("PageControl1");
  // Only the tabs have a stretch, so extra window height goes to them and the area above keeps its
  // natural height.
  raiz->addWidget(PageControl1, 1);

  // ---- Tab "Parametros".
  tabParametros = new QWidget;
  tabParametros->setObjectName("tabParametros");
  {
    auto* g = new QHBoxLayout(tabParametros);
    auto* c1 = new QVBoxLayout;
    CheckBox4 = guardar(novaCaixa(tabParametros, c1, "CheckBox4", "Validar Esquema NF-e Antes Envio ?", true, kDicaValidar));
    CheckBox5 = guardar(novaCaixa(tabParametros, c1, "CheckBox5", "Validar Dicionario Dados ao iniciar ?", true, kDicaValidar));
    CheckBox8 = guardar(novaCaixa(tabParametros, c1, "CheckBox8", "Validar Esquema NF-e DPEC Antes Envio ?", false, kDicaValidar));
    CheckBox9 = guardar(novaCaixa(tabParametros, c1, "CheckBox9", "Validar Esquema CC-e Antes Envio ?", false, kDicaValidar));
    CheckBox11 = guardar(novaCaixa(tabParametros, c1, "CheckBox11", "Validar Esquema CT-e Antes Envio ?", false, kDicaValidar));
    CheckBox17 = guardar(novaCaixa(tabParametros, c1, "CheckBox17", "Validar Esquema NFS-e Antes Envio ?", false, kDicaValidar));
    CheckBox21 = guardar(novaCaixa(tabParametros, c1, "CheckBox21", "Validar Esquema MDF-e Antes Envio ?", false, kDicaValidar));
    CheckBox10 = guardar(novaCaixa(tabParametros, c1, "CheckBox10", "Guardar PDF Danfe na pasta ?", false,
                                   "Guarda o PDF da NF-e na pasta \\PDF"));
    CheckBox7 = guardar(novaCaixa(tabParametros, c1, "CheckBox7", "Guardar PDF Danfe no Banco de Dados", true));
    CheckBox12 = guardar(novaCaixa(tabParametros, c1, "CheckBox12", "Imprimir Logo Parceiro ?", false, kDicaValidar));
    auto* fuso = new QFormLayout;
    cbFusoHorario = guardar(new QComboBox(tabParametros));
    cbFusoHorario->setObjectName("cbFusoHorario");
    // The selected text goes out as fusoHorario exactly as written here, so a new entry must keep
    // the same signed hour and minute form. Index 1 below selects "-03:00"; inserting an entry
    // ahead of it would move the default.
    cbFusoHorario->addItems({"-02:00", "-03:00", "-04:00"});
    cbFusoHorario->setCurrentIndex(1);
    fuso->addRow("Fuso Horário", cbFusoHorario);
    c1->addLayout(fuso);
    c1->addStretch();
    g->addLayout(c1);

    auto* c2 = new QVBoxLayout;
    // This box and the two after it are not passed through guardar, and neither is chbLogLotes
    // below. They start unchecked whenever the page is built, so a debugging switch left on is not
    // registered as a setting.
    CheckBox14 = novaCaixa(tabParametros, c2, "CheckBox14", "Debugar Codigo Fonte", false);
    CheckBox6 = novaCaixa(tabParametros, c2, "CheckBox6", "Debugar SQL", false);
    CheckBox15 = novaCaixa(tabParametros, c2, "CheckBox15", "Consultar Manifesto", false);
    chbTrimAppMemorySize = guardar(novaCaixa(tabParametros, c2, "chbTrimAppMemorySize", "Reduzir uso de memória RAM", false,
        "Reduz o uso de memória RAM ao custo de utilizar mais espaço no arquivo de paginação (Memória Virtual)"));
    chbLogsExtendidos = guardar(novaCaixa(tabParametros, c2, "chbLogsExtendidos", "Produzir Logs Extendidos", false,
        "Cria / Atualiza arquivos de logs de processos internos - Instabilidade, Comandos, Impressao, etc..."));
    chbLogLotes = novaCaixa(tabParametros, c2, "chbLogLotes", "Gravar arquivos em lote", false);
    c2->addStretch();
    g->addLayout(c2);

    auto* c3 = new QVBoxLayout;
    auto* pend = new QGroupBox("Time de Processamento Pendentes", tabParametros);
    auto* lp = new QVBoxLayout(pend);
    CBProcessamento = guardar(novaCaixa(pend, lp, "CBProcessamento", "Ativar Processamento Pendente", false));
    auto* fp = new QFormLayout;
    // The range allows 0 and goes up to 36000 seconds, which is ten hours. Whoever uses the
    // interval has to expect 0 as a possible value, because neither the field nor restaurarNumero
    // rejects it.
    cxSpinEdit7 = guardar(novoNumero(pend, fp, "cxSpinEdit7", "Segundos", 60, 0, 36000));
    lp->addLayout(fp);
    chbFullPendentes = guardar(novaCaixa(pend, lp, "chbFullPendentes", "Completo", false));
    lp->addWidget(nota(pend, "Para uso quando existe problema com IP/NAT"));
    c3->addWidget(pend);
    auto* mail = new QGroupBox("Configuracão do Envio de E-mail", tabParametros);
    auto* lm = new QVBoxLayout(mail);
    chbRetryEmail = guardar(novaCaixa(mail, lm, "chbRetryEmail", "Ativar Re-tentativas", false,
                                      "Caso ocorrar erro durante o envio de email, executa o envio novamente N vezes..."));
    auto* fm = new QFormLayout;
    // The default is also the minimum: the range is 3 to 8, so 1 in the settings file becomes 3
    // and 10 becomes 8. Turning retries off is the job of chbRetryEmail, since the count cannot
    // express it.
    cxsRetryEmail = guardar(novoNumero(mail, fm, "cxsRetryEmail", "Tentativas", 3, 3, 8));
    cxsRetryEmail->setToolTip("Numero de tentativas em caso de erro no envio de email");
    lm->addLayout(fm);
    chbEmailThread = guardar(novaCaixa(mail, lm, "chbEmailThread", "Envio paralelo", false,
                                       "Ativa envio de emails paralelo ao processamento de notas"));
    lm->addWidget(nota(mail, "Para uso quando existe problema com IP/NAT"));
    c3->addWidget(mail);
    c3->addStretch();
    g->addLayout(c3);
  }
  PageControl1->addTab(tabParametros, "Parametros");

  // ---- Tab "Gabaritos/Logos/Brasão".
  tabGabaritos = new QWidget;
  tabGabaritos->setObjectName("tabGabaritos");
  {
    auto* f = new QFormLayout(tabGabaritos);
    Edit16 = guardar(novoCampo(tabGabaritos, f, "Edit16", "Gabarito Padrão da DANFE"));
    Edit18 = guardar(novoCampo(tabGabaritos, f, "Edit18", "Gabarito da DACTE"));
    Edit9 = guardar(novoCampo(tabGabaritos, f, "Edit9", "Gabarito da MDF-e"));
    Edit17 = guardar(novoCampo(tabGabaritos, f, "Edit17", "Logo Emitente"));
    Edit22 = guardar(novoCampo(tabGabaritos, f, "Edit22", "Logo Emitente CC-e"));
    Edit5 = guardar(novoCampo(tabGabaritos, f, "Edit5", "Brasão da Cidade:"));
    Edit6 = guardar(novoCampo(tabGabaritos, f, "Edit6", "Título do RPS/NFSe"));
  }
  PageControl1->addTab(tabGabaritos, "Gabaritos/Logos/Brasão");

  // ---- Tab "Impressão".
  tabImpressao = new QWidget;
  tabImpressao->setObjectName("tabImpressao");
  {
    auto* g = new QHBoxLayout(tabImpressao);
    auto* c1 = new QVBoxLayout;
    CheckBox1 = guardar(novaCaixa(tabImpressao, c1, "CheckBox1", "Emissão da DANFE Após Processamento", true));
    auto* f1 = new QFormLayout;
    // The count cannot be 0, so printing is switched off with CheckBox1, not with the number of
    // copies. The DACTE, NFS-e and DAMDFE counts below have the same range of 1 to 10 and their
    // own boxes.
    cxSpinEdit1 = guardar(novoNumero(tabImpressao, f1, "cxSpinEdit1", "Quantidade Copias Danfe", 1, 1, 10));
    c1->addLayout(f1);
    CheckBox13 = guardar(novaCaixa(tabImpressao, c1, "CheckBox13", "Emissão de Relatorio Vinculado Após DANFE", false));
    auto* inf = new QGroupBox("Informação Adicionais", tabImpressao);
    auto* fi = new QFormLayout(inf);
    cxSpinEdit5 = guardar(novoNumero(inf, fi, "cxSpinEdit5", "Maximo Colunas(Caracteres)", 1, 1, 250));
    cxSpinEdit6 = guardar(novoNumero(inf, fi, "cxSpinEdit6", "Maximo Linhas", 1, 1, 250));
    c1->addWidget(inf);
    // This box and CBImprimirDuplicata are read by parametros but not passed through guardar, so
    // they apply from the page as it currently stands.
    CBImprimirFrenteVerso = novaCaixa(tabImpressao, c1, "CBImprimirFrenteVerso", "Impressão Frente e Verso ?", false);
    CBImprimirDuplicata = novaCaixa(tabImpressao, c1, "CBImprimirDuplicata", "Imprimir Duplicata em Inf. Complementares ?", false);
    c1->addStretch();
    g->addLayout(c1);
    auto* c2 = new QVBoxLayout;
    auto* f2 = new QFormLayout;
    // Position follows the order in which things are added to c2, not the order of creation: f2
    // exists already but is added after this box, so the count appears under it. The two pairs
    // below work alike.
    CheckBox16 = guardar(novaCaixa(tabImpressao, c2, "CheckBox16", "Emissão da DACTE Após Processamento", false));
    cxSpinEdit2 = guardar(novoNumero(tabImpressao, f2, "cxSpinEdit2", "Quantidade Copias DACTE", 1, 1, 10));
    c2->addLayout(f2);
    auto* f3 = new QFormLayout;
    CheckBox18 = guardar(novaCaixa(tabImpressao, c2, "CheckBox18", "Emissão da NFS-e Após Processamento", false));
    cxSpinEdit3 = guardar(novoNumero(tabImpressao, f3, "cxSpinEdit3", "Quantidade Copias NFS-e", 1, 1, 10));
    c2->addLayout(f3);
    auto* f4 = new QFormLayout;
    CheckBox20 = guardar(novaCaixa(tabImpressao, c2, "CheckBox20", "Emissão da DAMDFE Após Processamento", false));
    cxSpinEdit4 = guardar(novoNumero(tabImpressao, f4, "cxSpinEdit4", "Quantidade Copias DAMDFE", 1, 1, 10));
    c2->addLayout(f4);
    c2->addStretch();
    g->addLayout(c2);
  }
  PageControl1->addTab(tabImpressao, "Impressão");

  // ---- Tab "Conf. E-Mail".
  tabEmail = new QWidget;
  tabEmail->setObjectName("tabEmail");
  {
    auto* g = new QHBoxLayout(tabEmail);
    auto* f = new QFormLayout;
    Edit1 = guardar(novoCampo(tabEmail, f, "Edit1", "Servidor SMTP"));
    Edit2 = guardar(novoCampo(tabEmail, f, "Edit2", "E-Mail Remetente"));
    Edit3 = guardar(novoCampo(tabEmail, f, "Edit3", "Porta SMTP"));
    Edit4 = guardar(novoCampo(tabEmail, f, "Edit4", "Usuário do E-Mail"));
    Edit7 = guardar(novoCampo(tabEmail, f, "Edit7", "Senha", true), true);
    Edit19 = guardar(novoCampo(tabEmail, f, "Edit19", "Email CC"));
    EdtAssunto = guardar(novoCampo(tabEmail, f, "EdtAssunto", "Assuntoi do E-Mail"));
    auto* c1 = new QVBoxLayout;
    c1->addLayout(f);
    CheckBox3 = guardar(novaCaixa(tabEmail, c1, "CheckBox3", "Requer Autenticação", false));
    btnDefinirTipoEmail = new QPushButton("Definir Tipo de Envio de Email", tabEmail);
    btnDefinirTipoEmail->setObjectName("btnDefinirTipoEmail");
    c1->addWidget(btnDefinirTipoEmail);
    Button8 = new QPushButton("Testar E-Mail", tabEmail);
    Button8->setObjectName("Button8");
    c1->addWidget(Button8);
    Button9 = new QPushButton("Modelo Assinatura", tabEmail);
    Button9->setObjectName("Button9");
    c1->addWidget(Button9);
    c1->addStretch();
    g->addLayout(c1, 1);
    auto* c2 = new QVBoxLayout;
    c2->addWidget(new QLabel("Mensagem no E-Mail", tabEmail));
    // The one editable memo of the page, and not passed through guardar. parametros takes its
    // plain text together with the state of CheckBox23, so HTML typed here is handed on with its
    // tags, just as typed.
    Memo3 = new QPlainTextEdit(tabEmail);
    Memo3->setObjectName("Memo3");
    c2->addWidget(Memo3, 1);
    CheckBox23 = guardar(novaCaixa(tabEmail, c2, "CheckBox23", "Conteudo do Corpo do e-mail em HTML", false));
    CheckBox2 = guardar(novaCaixa(tabEmail, c2, "CheckBox2", "NF-e - Envio de e-Mail Após Emissão", false));
    CBEmail_NFS = guardar(novaCaixa(tabEmail, c2, "CBEmail_NFS", "NFS-e - Envio de e-Mail Após Emissão", false));
    CBEmail_cte = guardar(novaCaixa(tabEmail, c2, "CBEmail_cte", "CT-e - Envio de e-Mail Após Emissão", false));
    CBEmail_mdf = guardar(novaCaixa(tabEmail, c2, "CBEmail_mdf", "MDF-e - Envio de e-Mail Após Emissão", false));
    CBEmail_cce = guardar(novaCaixa(tabEmail, c2, "CBEmail_cce", "CC-e - Envio de e-Mail Após Emissão", false));
    g->addLayout(c2, 1);
  }
  PageControl1->addTab(tabEmail, "Conf. E-Mail");

  // ---- Tab "Tipos de envio de emails" (hidden until asked for).
  tabTiposEmail = new QWidget;
  tabTiposEmail->setObjectName("tabTiposEmail");
  {
    auto* l = new QVBoxLayout(tabTiposEmail);
    auto* tipos = new QHBoxLayout;
    // The three buttons exclude one another because they share the same parent, which is how Qt
    // treats radio buttons outside a group; moving one to another parent would break that. None is
    // checked here, and parametros reads that state as Padrao.
    rdbPadrao = guardar(new QRadioButton("Padrão", tabTiposEmail));
    rdbPadrao->setObjectName("rdbPadrao");
    rdbNimbra = guardar(new QRadioButton("Nimbra", tabTiposEmail));
    rdbNimbra->setObjectName("rdbNimbra");
    rdbMicrosoft = guardar(new QRadioButton("Microsoft", tabTiposEmail));
    rdbMicrosoft->setObjectName("rdbMicrosoft");
    tipos->addWidget(rdbPadrao);
    tipos->addWidget(rdbNimbra);
    tipos->addWidget(rdbMicrosoft);
    tipos->addStretch();
    l->addLayout(tipos);
    gbParametrosMicrosoft = new QGroupBox(" Parâmetros ", tabTiposEmail);
    gbParametrosMicrosoft->setObjectName("gbParametrosMicrosoft");
    auto* f = new QFormLayout(gbParametrosMicrosoft);
    edtLocatario = guardar(novoCampo(gbParametrosMicrosoft, f, "edtLocatario", "Locatário:"));
    edtClient_ID = guardar(novoCampo(gbParametrosMicrosoft, f, "edtClient_ID", "Client ID:"));
    edtClient_Secret = guardar(novoCampo(gbParametrosMicrosoft, f, "edtClient_Secret", "Client Secret:", true), true);
    edtScope = guardar(novoCampo(gbParametrosMicrosoft, f, "edtScope", "Scope:"));
    edtURL_Token = guardar(novoCampo(gbParametrosMicrosoft, f, "edtURL_Token", "URL Token:"));
    edtURL_Email = guardar(novoCampo(gbParametrosMicrosoft, f, "edtURL_Email", "URL Email:"));
    // Hiding the box does not disable its fields: they are registered like the others, and
    // parametros copies them whichever type of sending is chosen.
    gbParametrosMicrosoft->setVisible(false);
    l->addWidget(gbParametrosMicrosoft);
    l->addStretch();
  }
  PageControl1->addTab(tabTiposEmail, "Tipos de envio de emails");

  // ---- Tab "Auxiliares".
  tabAuxiliares = new QWidget;
  tabAuxiliares->setObjectName("tabAuxiliares");
  {
    auto* l = new QVBoxLayout(tabAuxiliares);
    auto* sub = new QTabWidget(tabAuxiliares);
    auto* cert = new QWidget;
    auto* lc = new QVBoxLayout(cert);
    SpeedButton1 = new QPushButton("Listar Certificado", cert);
    SpeedButton1->setObjectName("SpeedButton1");
    lc->addWidget(SpeedButton1, 0, Qt::AlignLeft);
    ListBox2 = new QListWidget(cert);
    ListBox2->setObjectName("ListBox2");
    lc->addWidget(ListBox2, 1);
    lc->addWidget(new QLabel("Para obter informações do certificado e informar na parametrização Talvero em EMPRESAS USUARIAS ", cert));
    sub->addTab(cert, "Listar Certificado");
    auto* imp = new QWidget;
    auto* li = new QVBoxLayout(imp);
    Button5 = new QPushButton("Listar Impressoras", imp);
    Button5->setObjectName("Button5");
    li->addWidget(Button5, 0, Qt::AlignLeft);
    Memo4 = new QPlainTextEdit(imp);
    Memo4->setObjectName("Memo4");
    Memo4->setReadOnly(true);
    li->addWidget(Memo4, 1);
    sub->addTab(imp, "Impressoras");
    auto* danfe = new QWidget;
    auto* ld = new QHBoxLayout(danfe);
    btnEditarDanfe = new QPushButton("Editar Modelo DANFE", danfe);
    btnEditarDanfe->setObjectName("btnEditarDanfe");
    ld->addWidget(btnEditarDanfe, 0, Qt::AlignTop);
    // Not passed through guardar, so it starts at the first model. parametros hands out both index
    // and caption, so the order of the entries and their exact text matter, down to the space at
    // the end of the DPEC entry.
    RadioGroup4 = novoRadio(danfe, ld, "RadioGroup4", "Tipo Alteração",
                            {"Danfe NF-e - Normal", "Danfe NF-e - DPEC ", "Danfe CL-e", "Danfe CC-e", "Dacte CT-e - Normal", "DaMFDe"}, 0);
    ld->addStretch();
    sub->addTab(danfe, "Editar Danfe");
    l->addWidget(sub);
  }
  PageControl1->addTab(tabAuxiliares, "Auxiliares");

  // ---- Tab "Rede": who may call the robot and how it learns its addresses.
  tabRede = new QWidget;
  tabRede->setObjectName("tabRede");
  {
    auto* f = new QFormLayout(tabRede);
    edtClientesPermitidos = guardar(novoCampo(tabRede, f, "edtClientesPermitidos", "Clientes permitidos", false,
        "Endereços IP que podem enviar comandos ao robô, separados por vírgula; vazio aceita qualquer endereço"));
    edtChaveSegura = guardar(novoCampo(tabRede, f, "edtChaveSegura", "Chave segura do servidor", true), true);
    edtChaveSegura->setText("k4vz7qm");
    edtServicoIPExterno = guardar(novoCampo(tabRede, f, "edtServicoIPExterno", "Serviço de IP externo (URL)", false,
        "Endereço que responde a um GET com o IP externo da máquina; vazio registra ERRO"));
    edtIPLocal = guardar(novoCampo(tabRede, f, "edtIPLocal", "IP local fixo", false,
        "Quando preenchido, substitui o IP local descoberto pelo robô"));
    // The default comes from the constant in ServidorHttp, so changing it there changes the page
    // too. The range of 1 to 600 seconds rules out 0 and ends at ten minutes.
    cxsPrazoPedido = guardar(novoNumero(tabRede, f, "cxsPrazoPedido", "Prazo do pedido (segundos)",
                                        ServidorHttp::kPrazoPedidoPadrao, 1, 600));
    cxsPrazoPedido->setToolTip("Tempo para um cliente enviar o pedido inteiro (cabeçalho e conteúdo) às portas do robô; "
                               "depois dele a conexão é fechada");
    // The cast fits the server's constant to the int that a spin box takes. If that constant ever
    // left the range of 1 to 1000, the field would quietly start at the nearest bound instead.
    cxsConexoesPorEndereco = guardar(novoNumero(tabRede, f, "cxsConexoesPorEndereco", "Conexões por endereço",
                                                static_cast<int>(ServidorHttp::kConexoesPorEnderecoPadrao), 1, 1000));
    cxsConexoesPorEndereco->setToolTip("Conexões abertas ao mesmo tempo por um endereço IP em cada porta do robô; "
                                       "as que passam disso são fechadas ao chegar");
  }
  PageControl1->addTab(tabRede, "Rede");

  // ---- Tab "Log".
  tabLog = new QWidget;
  tabLog->setObjectName("tabLog");
  {
    auto* l = new QVBoxLayout(tabLog);
    Label17 = new QLabel("Aguardando Chamada......", tabLog);
    Label17->setObjectName("Label17");
    l->addWidget(Label17);
    auto* meio = new QHBoxLayout;
    Memo2 = new QPlainTextEdit(tabLog);
    Memo2->setObjectName("Memo2");
    Memo2->setReadOnly(true);
    // A log nobody edits keeps no undo history (it would hold every line added once more).
    Memo2->setUndoRedoEnabled(false);
    meio->addWidget(Memo2, 3);
    auto* lista = new QVBoxLayout;
    // With uniform sizes Qt measures one row and uses the result for the rest, so the items must
    // all have the same height; a command shown on two lines would be cut off.
    ListBox1 = new QListWidget(tabLog);
    ListBox1->setObjectName("ListBox1");
    // Thousands of waiting commands must not be measured one by one at every repaint.
    ListBox1->setUniformItemSizes(true);
    lista->addWidget(ListBox1, 1);
    Button4 = new QPushButton("Processamentos Pendentes", tabLog);
    Button4->setObjectName("Button4");
    Button6 = new QPushButton("Limpar Lista Pendentes", tabLog);
    Button6->setObjectName("Button6");
    lista->addWidget(Button4);
    lista->addWidget(Button6);
    meio->addLayout(lista, 1);
    l->addLayout(meio, 3);
    Memo1 = new QPlainTextEdit(tabLog);
    Memo1->setObjectName("Memo1");
    Memo1->setReadOnly(true);
    Memo1->setUndoRedoEnabled(false);
    l->addWidget(Memo1, 1);
  }
  PageControl1->addTab(tabLog, "Log");

  StatusPanel0 = new QLabel("SPID:", this);
  StatusPanel0->setObjectName("StatusPanel0");
  StatusPanel0->setMinimumWidth(120);
  StatusPanel1 = new QLabel("Integração com NF-e; MD-e; NFS-e; CT-e; MDF-e", this);
  StatusPanel1->setObjectName("StatusPanel1");
  // Widgets added with addWidget are covered while the status bar shows a temporary message and
  // come back afterwards. A panel that must stay visible throughout would need addPermanentWidget.
  statusBar()->addWidget(StatusPanel0);
  statusBar()->addWidget(StatusPanel1, 1);
}

// ------------------------------------------------------------ settings file, as written

void TFAgente::linhaConfiguracao(const QString& linha) {
  // The text is passed on unchanged to both the screen and the log. Callers therefore run values,
  // section names and unknown words through textoParaLog before building the line.
  adicionarTela(linha);
  logs_.LogDebugFile(linha);
}

// Puts a number read from the settings file into its field. A usable number is set as it is; text
// that is not a number leaves the default, and a number outside the range becomes the nearest
// bound. In the last two cases the replacement is remembered under the field's name and a line
// tells the user. The field must already have its name, range and default.
void TFAgente::restaurarNumero(QSpinBox* campo, const QVariant& lido) {
  const QString nome = campo->objectName();
  // A value written with a comma and no quotes reads back as a list.
  const QString texto = lido.typeId() == QMetaType::QStringList ? lido.toStringList().join(",") : lido.toString();
  // Accepts an optional sign and digits with blanks around them. Empty text, "3.0" and "1,5" (read
  // as a list and joined again above) do not match and leave the default. Sign and digits are
  // captured apart so that the sign is still known when the digits are too many to convert. Being
  // static, the expression is built once.
  static const QRegularExpression inteiro("^\\s*([+-]?)([0-9]+)\\s*$");
  const QRegularExpressionMatch m = inteiro.match(texto);
  const int minimo = campo->minimum(), maximo = campo->maximum();
  int valor = campo->value();  // the default, until the file's value is set
  QString motivo;
  if (!m.hasMatch()) {
    motivo = "não é um número; usado o valor padrão " + QString::number(valor);
  } else {
    bool ok = false;
    // Conversion and limiting are done in 64 bits, before the cast to int. For a field of 1 to 10,
    // 4294967300 becomes 10; cast to a 32-bit int first, it would wrap to 4 and pass as valid.
    // Digits that do not fit even in 64 bits make ok false.
    const qlonglong n = (m.captured(1) + m.captured(2)).toLongLong(&ok);
    // Digits beyond any 64-bit number lie beyond either bound, on the side of their sign.
    valor = !ok ? (m.captured(1) == "-" ? minimo : maximo) : static_cast<int>(std::clamp<qlonglong>(n, minimo, maximo));
    // A failed conversion has to be tested by itself because n is then 0, which may equal the
    // bound. For cxSpinEdit7, with a minimum of 0, "-99999999999999999999" gives n = 0 and valor =
    // 0, and the comparison alone would report nothing.
    if (!ok || n != valor)
      motivo = QString("está fora do intervalo de %1 a %2; usado %3").arg(minimo).arg(maximo).arg(valor);
  }
  campo->setValue(valor);
  if (motivo.isEmpty()) {
    // The value was good, so a mark left by an earlier reading must go; otherwise
    // numeroComoEscrito could still answer true for this field.
    numerosComoEscritos_.remove(nome);
    return;
  }
  // What is remembered is the replacement now in the field, not the text of the file. For 50
  // copies in a field of 1 to 10 it is 10, and numeroComoEscrito later compares the field with it.
  numerosComoEscritos_[nome] = valor;
  const QString arquivo = QString::fromStdString(arquivoConfiguracoes().filename().string());
  linhaConfiguracao("Configuração " + nome + " em " + arquivo + ": " + textoParaLog(texto) + " " + motivo);
}

// For changes made by the program, not by the user. If the field holds a replaced value, the
// remembered number moves along, so that numeroComoEscrito still sees the field as untouched. A
// field without a mark gets none.
void TFAgente::ajustarNumero(QSpinBox* campo, int valor) {
  campo->setValue(valor);
  // The value is read back from the field because setValue may have limited it; storing valor
  // itself could leave a number that the field can never equal.
  if (auto i = numerosComoEscritos_.find(campo->objectName()); i != numerosComoEscritos_.end()) *i = campo->value();
}

// True while the field still shows the replacement made by restaurarNumero. With 10 put in place
// of 50 it is true, and it turns false when the user picks 4. Only values are compared, so going
// back to 10 makes it true again. A field whose file value was accepted is never marked and gives
// false.
bool TFAgente::numeroComoEscrito(const QSpinBox* campo) const {
  const auto i = numerosComoEscritos_.constFind(campo->objectName());
  return i != numerosComoEscritos_.cend() && *i == campo->value();
}

// Only reports; it changes neither the file nor the page. Without [TFAgente] a single line lists
// the sections found, and with it each other section gets a line of its own. The comparison is
// case-sensitive, so a file with only [tfagente] counts as lacking the section.
void TFAgente::avisarSecoes(const QStringList& secoes) {
  const QString arquivo = QString::fromStdString(arquivoConfiguracoes().filename().string());
  if (!secoes.contains("TFAgente")) {
    QStringList nomes;
    for (const QString& s : secoes) nomes << textoParaLog(s, 60, "[", "]");
    const QString achadas = nomes.isEmpty() ? QString("o arquivo não tem seções") : "seções do arquivo: " + nomes.join(", ");
    linhaConfiguracao("Seção [TFAgente] não encontrada em " + arquivo + " (" + achadas +
                      "): a página fica com os valores padrão");
    // Stops here because the line above has already named the other sections; the loop below would
    // name each of them a second time.
    return;
  }
  for (const QString& s : secoes)
    if (s != "TFAgente")
      linhaConfiguracao("Seção " + textoParaLog(s, 60, "[", "]") + " de " + arquivo +
                        " não é lida: as configurações da página ficam na seção [TFAgente]");
}

// Checks only whether the folder was just created; that the file is missing must be established by
// the caller. The folder notice comes first because it can explain the second one: a mistyped
// --home leads to a new, empty folder, where no settings file can be found.
void TFAgente::avisarSemConfiguracoes() {
  const QString home = QString::fromStdString(inicio_.home.string());
  if (inicio_.homeCriada)
    linhaConfiguracao("Pasta do robô " + home + " criada agora: não existia. Se não é a primeira partida, confira "
                      "--home ou FISCOBOT_HOME");
  linhaConfiguracao("Arquivo de configurações " + QString::fromStdString(arquivoConfiguracoes().string()) +
                    " não encontrado: a página fica com os valores padrão, sem as portas do robô; confira a pasta "
                    "do robô ou crie o arquivo com a seção [TFAgente]");
}

// Makes no check of its own: the caller must have found that Edit14 has no value. The line names
// both the keys and the section, so the user can correct the file without opening the page.
void TFAgente::avisarSemPortas() {
  linhaConfiguracao("Arquivo de configurações " + QString::fromStdString(arquivoConfiguracoes().string()) +
                    " sem valor para Edit14 (\"Porta do Robo\"): as portas do robô não têm valor padrão; escreva-as "
                    "na seção [TFAgente] do arquivo (Edit14, a porta da função remota; Edit21, a porta HTTP) ou na página");
}

// Explains start words that have no effect; acting on the valid ones happens elsewhere. The limits
// used here, first word and first five, must stay equal to those applied where the words take
// effect, or the notices would mislead. The comparison is exact, so "auto" is reported as unknown.
void TFAgente::avisarPalavras() {
  const QStringList& palavras = inicio_.argumentos;
  const QString conhecidas =
      "o robô conhece AUTO e REINICIALIZAR (como a primeira palavra) e INICIALIZAR=AUTO (entre as cinco primeiras), "
      "em maiúsculas";
  // Options are skipped but keep their place in the count: in "-x AUTO" the word AUTO has index 1
  // and is reported at position 2. INICIALIZAR=AUTO passes in silence at index 4, the fifth word,
  // and is reported as position 6 at index 5.
  for (int i = 0; i < palavras.size(); ++i) {
    const QString& p = palavras[i];
    // An option (Qt's own) was checked by the program before the window.
    if (p.startsWith('-')) continue;
    if ((p == "AUTO" || p == "REINICIALIZAR") && i > 0)
      linhaConfiguracao("Palavra de partida " + p + " na posição " + QString::number(i + 1) +
                        ": não vale, ela só vale como a primeira palavra");
    else if (p == "INICIALIZAR=AUTO" && i >= 5)
      linhaConfiguracao("Palavra de partida INICIALIZAR=AUTO na posição " + QString::number(i + 1) +
                        ": não vale, ela só vale entre as cinco primeiras");
    else if (p != "AUTO" && p != "REINICIALIZAR" && p != "INICIALIZAR=AUTO")
      linhaConfiguracao("Palavra de partida desconhecida: " + textoParaLog(p) + " (não vale): " + conhecidas);
  }
  // Without a screen nobody can press the button, so a start without an activating first word
  // would wait forever. Only AUTO and REINICIALIZAR in first place avoid the notice;
  // INICIALIZAR=AUTO does not count for this test.
  if (headless_ && primeiroArgumento() != "AUTO" && primeiroArgumento() != "REINICIALIZAR")
    linhaConfiguracao("Sem tela e sem AUTO como a primeira palavra, o robô não se ativa: ele espera o botão \"Ativar\", "
                      "que ninguém pode pressionar; inicie-o com AUTO (fiscobot --home " +
                      QString::fromStdString(inicio_.home.string()) + " AUTO)");
}

}  // namespace robo

namespace robo {

// Takes a copy of the page as it stands at the call; later edits do not reach a copy already
// handed out. Because it reads widgets, it must run in the GUI thread, and work in another thread
// should receive the finished copy. It reads the controls whether or not their values have been
// saved.
ParametrosPagina TFAgente::parametros() const {
  ParametrosPagina p;
  // Blanks around the address and the two ports are removed, so " 8080 " becomes "8080". The other
  // text fields are taken as typed, including passwords, where a space may be part of the value.
  p.ipRobo = Edit8->text().trimmed();
  p.portaRobo = Edit14->text().trimmed();
  p.portaRoboHttp = Edit21->text().trimmed();
  p.dicionario = Edit15->text();
  p.ambienteProducao = RadioGroup1->ItemIndex() == 1;
  p.versaoNFePrimeira = RadioGroup2->ItemIndex() == 0;
  p.versaoEsquemaPrimeira = RadioGroup6->ItemIndex() == 0;
  p.tipoCertificado = RadioGroup3->itemTexto();
  p.fusoHorario = cbFusoHorario->currentText();
  p.validarEsquemaNFe = CheckBox4->isChecked();
  p.validarEsquemaDPEC = CheckBox8->isChecked();
  p.validarEsquemaCCe = CheckBox9->isChecked();
  p.guardarPdfPasta = CheckBox10->isChecked();
  p.guardarPdfBanco = CheckBox7->isChecked();
  p.imprimirLogoParceiro = CheckBox12->isChecked();
  p.impressaoFrenteVerso = CBImprimirFrenteVerso->isChecked();
  p.imprimirDuplicata = CBImprimirDuplicata->isChecked();
  p.gabaritoDanfe = Edit16->text();
  p.logoEmitente = Edit17->text();
  p.logoEmitenteCCe = Edit22->text();
  // Numbers from spin boxes are already within the ranges set in montarPagina, so this one is
  // between 1 and 10 whatever the settings file said. Widening a range there widens what the users
  // of this structure receive.
  p.copiasDanfe = cxSpinEdit1->value();
  p.infCplMaxColunas = cxSpinEdit5->value();
  p.infCplMaxLinhas = cxSpinEdit6->value();
  // With nothing chosen this would be -1 and the text below empty; the default set in montarPagina
  // keeps that from being the normal case.
  p.tipoAlteracao = RadioGroup4->ItemIndex();
  p.tipoAlteracaoTexto = RadioGroup4->itemTexto();
  p.validarEsquemaMDFe = CheckBox21->isChecked();
  p.gabaritoMDFe = Edit9->text();
  p.gabaritoDacte = Edit18->text();
  p.copiasDamdfe = cxSpinEdit4->value();
  p.emitirDamdfe = CheckBox20->isChecked();
  p.enviarEmailMDFe = CBEmail_mdf->isChecked();
  p.emitirNFSe = CheckBox18->isChecked();
  p.enviarEmailNFSe = CBEmail_NFS->isChecked();
  p.brasaoCidade = Edit5->text();
  p.tituloNFSe = Edit6->text();
  p.versaoCTe = RadioGroup5->itemTexto();
  p.validarEsquemaCTe = CheckBox11->isChecked();
  p.copiasDacte = cxSpinEdit2->value();
  p.emitirDacte = CheckBox16->isChecked();
  p.enviarEmailCTe = CBEmail_cte->isChecked();
  p.emitirDanfe = CheckBox1->isChecked();
  p.relatorioVinculado = CheckBox13->isChecked();
  p.logsExtendidos = chbLogsExtendidos->isChecked();
  p.enviarEmailNFe = CheckBox2->isChecked();
  p.enviarEmailCCe = CBEmail_cce->isChecked();
  p.servidorSmtp = Edit1->text();
  // The SMTP port stays text, without trimming or conversion, and has no default. Whoever uses it
  // has to deal with an empty or non-numeric value.
  p.portaSmtp = Edit3->text();
  p.usuarioEmail = Edit4->text();
  // Masking affects only the display, so the copy holds the real password, as it does the client
  // secret below. Printing the whole structure to a log would expose both.
  p.senhaEmail = Edit7->text();
  p.requerAutenticacao = CheckBox3->isChecked();
  p.emailRemetente = Edit2->text();
  p.emailCC = Edit19->text();
  p.assuntoEmail = EdtAssunto->text();
  p.mensagemEmail = Memo3->toPlainText();
  p.corpoHtml = CheckBox23->isChecked();
  p.envioParalelo = chbEmailThread->isChecked();
  p.retentativasEmail = chbRetryEmail->isChecked();
  // The count is filled in even when retries are off, and it is then still at least 3. It has to
  // be read together with retentativasEmail, never alone as a sign that retries are wanted.
  p.tentativasEmail = cxsRetryEmail->value();
  // Padrao is the fallback, not a test of rdbPadrao, so a page where none of the three buttons is
  // checked also gives the standard way of sending.
  p.tipoEmail = rdbNimbra->isChecked()       ? ParametrosPagina::TipoEmail::Nimbra
                : rdbMicrosoft->isChecked() ? ParametrosPagina::TipoEmail::Microsoft
                                            : ParametrosPagina::TipoEmail::Padrao;
  // The Microsoft fields are copied for every type of sending, so text here does not show that
  // this type is in use; tipoEmail decides that.
  p.locatario = edtLocatario->text();
  p.clientId = edtClient_ID->text();
  p.clientSecret = edtClient_Secret->text();
  p.scope = edtScope->text();
  p.urlToken = edtURL_Token->text();
  p.urlEmail = edtURL_Email->text();
  return p;
}

}  // namespace robo
