// TqbkMDFe's settings, checks, configuration file, hand-over to the outside server, servers
// files and templates.
#include "fiscal/mdfe/qbkMDFe.h"

#include <sys/stat.h>

#include "common/IniFile.h"
#include "common/Paths.h"
#include "fiscal/mdfe/qbkMDFeVersao.h"
#include "tests/mdfe/MDFeComponenteTeste.h"

using namespace fb::mdfe;
namespace fs = std::filesystem;

namespace {

// Each test builds its own TqbkMDFe, so settings never pass from one test to the next; the program
// folder from the base fixture is where relative paths land.
class MDFeComponentTest : public mdfeteste::Componente {};

// Permission bits only: a regular file's st_mode of 0100600 comes back as 0600. If stat fails, the
// zeroed struct gives 0, which matches no expected mode.
unsigned modo(const fs::path& f) {
  struct stat st{};
  ::stat(f.c_str(), &st);
  return st.st_mode & 0777;
}

}  // namespace

TEST_F(MDFeComponentTest, DefaultsAndFolders) {
  TqbkMDFe m;
  EXPECT_EQ(m.Versao(), "8.1.56.6311");
  EXPECT_EQ(m.Ambiente, akHomologacao);
  EXPECT_EQ(m.VersaoManual, vm30a);
  EXPECT_EQ(m.TipoCertificado, ckFile);
  EXPECT_EQ(m.MaxSizeLoteEnvio, 1024);
  EXPECT_TRUE(m.AtualizarArquivoServidores);
  EXPECT_FALSE(m.ValidarEsquemaAntesEnvio);
  EXPECT_EQ(m.CaracteresRemoverAcentos, "áéíóúàèìòùâêîôûäëïöüãõñçÁÉÍÓÚÀÈÌÒÙÂÊÎÔÛÄËÏÖÜÃÕÑÇºª");
  EXPECT_EQ(m.TabelaUF().size(), 28u);
  EXPECT_EQ(m.DAMDFESettings().QtdeCopias, 1);
  EXPECT_EQ(m.DAMDFESettings().LineDelimiter, "|");
  EXPECT_EQ(m.DAMDFESettings().ModeloImpressao(), 1);
  EXPECT_EQ(m.EmailSettings().Porta, 0);
  EXPECT_FALSE(m.EmailSettings().AnexarDAMDFEPDF);

  // The readers that make their folders; the others only expand theirs.
  EXPECT_EQ(m.DiretorioLog(), p("Log/"));
  EXPECT_EQ(m.DiretorioLogErro(), p("LogErro/"));
  EXPECT_EQ(m.DiretorioTemporario(), p("Temp/"));
  EXPECT_EQ(m.DiretorioXmlDestinatario(), p("XmlDestinatario/"));
  for (const char* f : {"Log", "LogErro", "Temp", "XmlDestinatario"}) EXPECT_TRUE(fs::is_directory(programa / f)) << f;
  // Reading the schema folder must leave the disk alone, which is why the absence of Esquemas is
  // checked after the call.
  EXPECT_EQ(m.DiretorioEsquemas(), p("Esquemas/"));
  EXPECT_FALSE(fs::exists(programa / "Esquemas"));
  EXPECT_EQ(m.ObterDiretorioEsquemasVersao(), p("Esquemas/3.00a/"));
  EXPECT_EQ(m.ObterArquivoMapeamento(), p("Esquemas/3.00a/Mapping.txt"));
  // Backslashes become the platform's separators, the path is taken from the program folder, and
  // the reader makes both levels, MDF and log.
  m.SetDiretorioLog("MDF\\log\\");
  EXPECT_EQ(m.DiretorioLog(), p("MDF/log/"));
  EXPECT_TRUE(fs::is_directory(programa / "MDF" / "log"));

  // The state code is looked up without regard to case, so "sp" gives 35. An unknown state gives
  // an empty string and no exception.
  m.UF = "sp";
  EXPECT_EQ(m.ObterCUF(), "35");
  m.UF = "XX";
  EXPECT_EQ(m.ObterCUF(), "");
  EXPECT_EQ(m.ObterTpAmb(), "2");
  m.Ambiente = akProducao;
  EXPECT_EQ(m.ObterTpAmb(), "1");
  // The layout version drops the letter of the manual version: vm30a gives 3.00, while the schema
  // folder above keeps 3.00a.
  EXPECT_EQ(m.ObterVersaoLeiaute(), "3.00");
  m.VersaoManual = vm10;
  EXPECT_EQ(m.ObterVersaoLeiaute(), "1.00");
}

TEST_F(MDFeComponentTest, CheckConfigTestsInOrder) {
  TqbkMDFe m;
  fs::create_directories(programa / "MDF");
  // A plain file named arquivo makes arquivo/log impossible to create, which the log folder step
  // further down relies on.
  fb::writeFileAtomic(programa / "arquivo", "x");
  // The steps build on one another: each changes the same component and then runs CheckConfig
  // again. A step mends what the previous message complained of, so the next message proves which
  // check comes after it. Moving or removing a step changes the expected messages of those that
  // follow.
  struct Passo {
    std::function<void(TqbkMDFe&)> mudar;
    std::string mensagem;  // empty: passes
  } passos[] = {
      {[](TqbkMDFe&) {}, "O campo UF está vazio."},
      {[](TqbkMDFe& c) { c.UF = "SP"; }, "O campo CNPJ está vazio."},
      {[](TqbkMDFe& c) { c.CNPJ = "123456789012"; }, "O CNPJ/CPF não possui 14 ou 11 digitos. 123456789012"},
      {[](TqbkMDFe& c) { c.CNPJ = "12345678909"; }, "O ArquivoServidoresHom não pode ser vazio."},
      {[](TqbkMDFe& c) { c.ArquivoServidoresHom = "MDF\\mdfeServidoresHom.ini"; },
       "O ArquivoServidoresProd não pode ser vazio."},
      {[](TqbkMDFe& c) {
         c.ArquivoServidoresProd = "MDF/mdfeServidoresProd.ini";
         // A number outside the named environments stands for an unset one, since the field always
         // holds some value.
         c.Ambiente = static_cast<TAmbienteKind>(7);
       },
       "O Ambiente não pode ser vazio."},
      {[](TqbkMDFe& c) {
         // Back to a valid environment first; otherwise the environment check would stop the run
         // before the version is looked at.
         c.Ambiente = akHomologacao;
         c.VersaoManual = static_cast<TVersaoManualMDFe>(9);
       },
       "Versao Manual nao pode ser vazio."},
      {[](TqbkMDFe& c) {
         // The version is restored for the same reason, leaving the log folder as the first thing
         // to fail.
         c.VersaoManual = vm30a;
         c.SetDiretorioLog("arquivo/log");
       },
       "O diretório para salvar os Logs, é inválido. " + p("arquivo/log")},
      {[](TqbkMDFe& c) { c.SetDiretorioLog(""); },
       "Caminho dos servidores de Homologação inválido. " + p("MDF/mdfeServidoresHom.ini")},
      // Homologation: the production file is not needed.
      {[&](TqbkMDFe&) { fb::writeFileAtomic(programa / "MDF" / "mdfeServidoresHom.ini", "[SP]\r\n"); }, ""},
      {[](TqbkMDFe& c) { c.MaxSizeLoteEnvio = 0; }, "O tamanho máximo para o lote está com valor menor que um."},
      {[](TqbkMDFe& c) {
         // One is the smallest size accepted: zero was refused in the step before, and here the
         // check moves on to the servers file.
         c.MaxSizeLoteEnvio = 1;
         // Only the switch to production makes the missing production file matter; the same
         // configuration passed under homologation.
         c.Ambiente = akProducao;
       },
       "Caminho dos servidores de Produção inválido. " + p("MDF/mdfeServidoresProd.ini")},
      {[&](TqbkMDFe&) { fb::writeFileAtomic(programa / "MDF" / "mdfeServidoresProd.ini", "[SP]\r\n"); }, ""},
      {[](TqbkMDFe& c) { c.CNPJ = "12345678000199"; }, ""},
  };
  int i = 0;
  for (const auto& passo : passos) {
    // The trace counts from 1, so a failure in step 1 concerns the untouched component with its
    // empty UF.
    SCOPED_TRACE(++i);
    passo.mudar(m);
    // Mensagem returns "nada lançado" when nothing is thrown, which is how a passing step is told
    // from a failing one.
    EXPECT_EQ(Mensagem<EqbkMDFeCheckConfigException>([&] { m.CheckConfig(); }),
              passo.mensagem.empty() ? "nada lançado" : passo.mensagem);
  }
}

TEST_F(MDFeComponentTest, SaveConfigWritesEveryKeyInOrderWithSecretsEncoded) {
  TqbkMDFe m;
  std::vector<std::string> progresso;
  m.OnProgress = [&](const std::string& s) { progresso.push_back(s); };
  m.UF = "SP";
  m.CNPJ = "12345678000199";
  // The spaces around the name are there to be trimmed: the file must hold NomeCertificado=EMPRESA
  // DE TESTE.
  m.NomeCertificado = "  EMPRESA DE TESTE  ";
  m.ArquivoServidoresHom = "MDF\\mdfeServidoresHom.ini";
  m.ArquivoServidoresProd = "MDF\\mdfeServidoresProd.ini";
  m.TipoCertificado = ckSmartCard;
  // These two folders are not read before the save, so the file keeps them as typed, backslashes
  // included, unlike the log folder below.
  m.SetDiretorioEsquemas("MDF\\Esquemas\\");
  m.SetDiretorioTemplates("MDF\\Templates\\");
  m.SetDiretorioLog("MDF\\log\\");
  m.DiretorioLog();  // stores the expanded folder
  m.ValidarEsquemaAntesEnvio = true;
  m.PinCode = "pin-9876";
  m.TimeOut = 30000;
  m.UsuarioProxy = "proxyuser";
  m.SenhaProxy = "senha-do-proxy";
  m.Proxy = "proxy:3128";
  m.ModoOperacao = moContingencia;
  m.CaminhoCertificado = "/certs/empresa.pfx";
  m.SenhaCertificado = "senha-do-certificado";
  // The settings come back by reference, so writing through e and d changes the component itself.
  auto& e = m.EmailSettings();
  e.AnexarDAMDFEPDF = true;
  e.ServidorSmtp = "smtp.exemplo";
  e.EmailRemetente = "de@exemplo";
  e.EmailDestinatario = "para@exemplo";
  e.Assunto = "DAMDFE E XML DO DESTINATÁRIO";
  e.Mensagem = "Segue";
  e.Usuario = "usuario";
  e.Senha = "senha-do-email";
  e.Porta = 587;
  e.Autenticacao = true;
  e.TimeOut = 10;
  auto& d = m.DAMDFESettings();
  d.LogotipoEmitente = "logo.png";
  d.ModeloRetrato = "Retrato.rtm";
  d.QtdeCopias = 2;

  const fs::path arquivo = programa / "mdfeConfig.ini";
  // An empty argument means mdfeConfig.ini in the program folder. The file holds passwords, so
  // only its owner may read or write it.
  m.SaveConfig("");
  ASSERT_TRUE(fs::exists(arquivo));
  EXPECT_EQ(modo(arquivo), 0600u);
  // An older file with wider bits and a password in the clear: both mended by the next save.
  fb::IniFile antigo(arquivo);
  antigo.writeString("MDFE", "SenhaProxy", "antiga em claro");
  antigo.save();
  fs::permissions(arquivo, fs::perms(0644));
  // Cleared so that the list compared below holds just the two messages of the second save.
  progresso.clear();
  m.SaveConfig("");
  ASSERT_TRUE(fs::exists(arquivo));
  EXPECT_EQ(modo(arquivo), 0600u);
  EXPECT_EQ(progresso, (std::vector<std::string>{
                           "SaveConfig: Salvando as configurações do componente no arquivo " + arquivo.string(),
                           "SaveConfig: As configurações foram armazenadas em: " + arquivo.string()}));
  // The search runs over the raw bytes of the whole file, so a secret left in the clear under any
  // key or section would be found, the older password included.
  const std::string bruto = fb::readFile(arquivo);
  for (const char* segredo : {"pin-9876", "senha-do-proxy", "senha-do-certificado", "senha-do-email", "antiga em claro"})
    EXPECT_EQ(bruto.find(segredo), std::string::npos) << segredo;

  fb::IniFile ini(arquivo);
  fb::platform::TqbkMDFeKarstUtils u;
  // The four secrets are decoded in the loaded copy only, which lets the whole text be compared at
  // once. The copy is not saved, so the file on disk stays encoded.
  for (auto [secao, chave] : {std::pair{"MDFE", "PINCODE"}, {"MDFE", "SenhaProxy"}, {"MDFE", "SenhaCertificado"},
                              {"MAIL", "Senha"}})
    ini.writeString(secao, chave, u.DecodificarPin(ini.readString(secao, chave)));
  // Key order and section order are part of what is checked. Unset values are still written, as
  // empty keys such as CCo=, and flags are written as 1 or 0. A new setting in SaveConfig has to
  // be added here at its exact place.
  const std::string esperado =
      "[MDFE]\r\nUF=SP\r\nCNPJ=12345678000199\r\nNomeCertificado=EMPRESA DE TESTE\r\n"
      "ArquivoServidoresHom=MDF\\mdfeServidoresHom.ini\r\nArquivoServidoresProd=MDF\\mdfeServidoresProd.ini\r\n"
      "TipoCertificado=SMARTCARD\r\nDiretorioEsquemas=MDF\\Esquemas\\\r\nDiretorioTemplates=MDF\\Templates\\\r\n"
      "DiretorioLog=" + p("MDF/log/") + "\r\nDiretorioTemporario=\r\nDiretorioLogErro=\r\nAmbiente=2\r\n"
      "ValidarEsquemaAntesEnvio=1\r\nPINCODE=pin-9876\r\nVersaoManual=3.00a\r\nMaxSizeLoteEnvio=1024\r\n"
      "DiretorioXmlDestinatario=\r\nTimeOut=30000\r\nUsuarioProxy=proxyuser\r\nSenhaProxy=senha-do-proxy\r\n"
      "Proxy=proxy:3128\r\nModoOperacao=CONTINGENCIA\r\n"
      "CaracteresRemoverAcentos=áéíóúàèìòùâêîôûäëïöüãõñçÁÉÍÓÚÀÈÌÒÙÂÊÎÔÛÄËÏÖÜÃÕÑÇºª\r\n"
      "CaminhoCertificado=/certs/empresa.pfx\r\nSenhaCertificado=senha-do-certificado\r\n"
      "AtualizarArquivoServidores=1\r\nHttpLibs=\r\n"
      "\r\n[MAIL]\r\nAnexarDamdfePDF=1\r\nServidor=smtp.exemplo\r\nEmailRemetente=de@exemplo\r\n"
      "EmailDestinatario=para@exemplo\r\nCCo=\r\nCC=\r\nAssunto=DAMDFE E XML DO DESTINATÁRIO\r\nMensagem=Segue\r\n"
      "Usuario=usuario\r\nSenha=senha-do-email\r\nPorta=587\r\nAutenticacao=1\r\nTimeout=10\r\nConteudoHtml=0\r\n"
      "\r\n[DAMDFE]\r\nLogotipoEmitente=logo.png\r\nFraseContingencia=\r\nFraseHomologacao=\r\n"
      "ModeloRetrato=Retrato.rtm\r\nModeloPaisagem=\r\nLineDelimiter=|\r\nQtdeCopias=2\r\nModeloImpressao=Retrato\r\n"
      "ImprimirComposicaoCarga=0\r\n";
  EXPECT_EQ(ini.toText(), esperado);
}

TEST_F(MDFeComponentTest, SaveConfigChoosesTheFile) {
  // What already exists on disk decides the outcome of the cases: the folder cfg, the file x.ini
  // in the program folder and the folder fora are there, while nada is not.
  fs::create_directories(programa / "cfg");
  fb::writeFileAtomic(programa / "cfg" / "meu.ini", "");
  fb::writeFileAtomic(programa / "x.ini", "");
  const std::string fora = (tmp.path() / "fora").string();
  fs::create_directories(fora);
  // The argument may be empty, a relative or full file path, or a folder. A path whose folder does
  // not exist falls back to the program folder if a file of the same name is there: nada/x.ini
  // ends up in x.ini.
  struct Caso {
    std::string argumento, arquivo;
  } casos[] = {
      {"", p("mdfeConfig.ini")},
      {"cfg\\meu.ini", p("cfg/meu.ini")},
      {p("cfg/meu.ini"), p("cfg/meu.ini")},
      {"cfg", p("cfg/mdfeConfig.ini")},  // a folder named without its final separator
      {fora + "/", fora + "/mdfeConfig.ini"},
      {(tmp.path() / "nada" / "x.ini").string(), p("x.ini")},  // a file of that name in the program folder
      {fora + "/novo.ini", fora + "/novo.ini"},
  };
  // Each case starts with a new component and ends by deleting the file it wrote. The third case
  // therefore names a file that the second has just removed, and it must be created again.
  for (const auto& c : casos) {
    SCOPED_TRACE(c.argumento);
    TqbkMDFe m;
    std::string ultimo;
    m.OnProgress = [&](const std::string& s) { ultimo = s; };
    m.UF = "RS";
    m.SaveConfig(c.argumento);
    EXPECT_EQ(ultimo, "SaveConfig: As configurações foram armazenadas em: " + c.arquivo);
    // Read back through a separate IniFile, so the message and the file actually written are
    // checked independently.
    EXPECT_EQ(fb::IniFile(c.arquivo).readString("MDFE", "UF"), "RS");
    fs::remove(c.arquivo);
  }
  TqbkMDFe m;
  // No folder nada and no y.ini in the program folder either: with nowhere to fall back to, the
  // save throws.
  const std::string msg =
      Mensagem<EqbkMDFeSaveConfigException>([&] { m.SaveConfig((tmp.path() / "nada" / "y.ini").string()); });
  EXPECT_TRUE(fb::startsWith(msg, "Não foi possível salvar as configurações. ")) << msg;
}

TEST_F(MDFeComponentTest, SettingsReachTheServerObjectAtEveryUse) {
  TqbkMDFe m;
  m.TipoCertificado = ckMemory;
  m.NomeCertificado = testpki::kNomeEmpresa;
  m.PinCode = "4321";
  m.TimeOut = 12345;
  m.EmailSettings().ServidorSmtp = "smtp.exemplo";
  m.EmailSettings().Senha = "s";
  m.EmailSettings().Porta = 25;
  // The first use keeps the kind that was set, and a save writes it.
  auto& k = m.ObterKarstX();
  EXPECT_EQ(m.TipoCertificado, ckMemory);
  // The certificate kind goes to both the signer and the HTTP side, since each holds its own copy.
  for (int tipo : {k.SignerSettings().TipoCertificado, k.HttpSettings().TipoCertificado}) EXPECT_EQ(tipo, ckMemory);
  m.SaveConfig((tmp.path() / "memoria.ini").string());
  EXPECT_EQ(fb::IniFile(tmp.path() / "memoria.ini").readString("MDFE", "TipoCertificado", ""), "MEMORY");
  EXPECT_EQ(k.SignerSettings().NomeCertificado, testpki::kNomeEmpresa);
  EXPECT_EQ(k.HttpSettings().NomeCertificado, testpki::kNomeEmpresa);
  EXPECT_EQ(k.SignerSettings().PinCode, "4321");
  EXPECT_EQ(k.HttpSettings().PinCode, "4321");
  EXPECT_EQ(k.HttpSettings().TimeOut, 12345);
  EXPECT_EQ(k.SignerSettings().Opcao, 0);
  EXPECT_EQ(k.SignerSettings().CaminhoCertificado, "");
  EXPECT_EQ(k.EmailSettings().ServidorSmtp, "smtp.exemplo");
  EXPECT_EQ(k.EmailSettings().Senha, "s");
  EXPECT_EQ(k.EmailSettings().Porta, 25);
  // HttpLibs was left empty, and the first use fills in the default on the component as well as on
  // the server object. A save made before any use writes the key empty.
  EXPECT_EQ(m.HttpLibs, "wininet,sbb");
  EXPECT_EQ(k.ObterParametro("HttpLibs"), "wininet,sbb");
  // The certificate is found in the store by its name.
  EXPECT_NO_THROW(m.CheckCertificate());

  // Later uses hand over what is set at that time.
  m.TipoCertificado = ckLocalMachine;
  m.TimeOut = 0;
  m.CaminhoCertificado = "/certs/a.pfx";
  m.SenhaCertificado = "segredo";
  m.HttpLibs = "outra";
  auto& k2 = m.ObterKarstX();
  // The same object is returned each time, so k, taken earlier, shows the new values too.
  EXPECT_EQ(&k2, &k);
  EXPECT_EQ(k.SignerSettings().TipoCertificado, ckLocalMachine);
  EXPECT_EQ(k.HttpSettings().TipoCertificado, ckLocalMachine);
  // Zero is handed over like any other value; it does not leave the earlier 12345 in place.
  EXPECT_EQ(k.HttpSettings().TimeOut, 0);
  EXPECT_EQ(k.SignerSettings().CaminhoCertificado, "/certs/a.pfx");
  EXPECT_EQ(k.HttpSettings().SenhaCertificado, "segredo");
  EXPECT_EQ(k.ObterParametro("HttpLibs"), "outra");

  m.TipoCertificado = ckFile;
  m.CaminhoCertificado.clear();
  m.NomeCertificado = "NINGUEM";
  // A new component has the default kind, ckFile, with no path set and a name that is in no
  // certificate. The check must throw; the wording is left open.
  TqbkMDFe outro;
  outro.NomeCertificado = "NINGUEM";
  EXPECT_NE(Mensagem<EqbkMDFeChecaCertificadoException>([&] { outro.CheckCertificate(); }), "nada lançado");
}

TEST_F(MDFeComponentTest, ObterUrlServidor) {
  TqbkMDFe m;
  m.UF = "SP";
  m.ArquivoServidoresHom = "MDF/mdfeServidoresHom.ini";
  m.ArquivoServidoresProd = "MDF/mdfeServidoresProd.ini";
  const fs::path hom = programa / "MDF" / "mdfeServidoresHom.ini";
  // The file is looked for when the address is asked for, and the message gives the full path, not
  // the relative one that was set.
  EXPECT_EQ(Mensagem<EqbkMDFeArquivoNaoEncontradoException>([&] { m.ObterUrlServidor("MDFeRecepcao"); }),
            "O arquivo de servidores informado não existe: " + hom.string());
  fs::create_directories(hom.parent_path());
  // The section is the state and the key is the service. Two states with different addresses show
  // that UF picks the section.
  fb::writeFileAtomic(hom, "[SP]\r\nMDFeRecepcao=https://a/MDFeRecepcao\r\n[RS]\r\nMDFeRecepcao=https://rs/\r\n");
  EXPECT_EQ(m.ObterUrlServidor("MDFeRecepcao"), "https://a/MDFeRecepcao");
  EXPECT_EQ(Mensagem<EqbkMDFeEnderecoNaoEncontradoException>([&] { m.ObterUrlServidor("MDFeRetRecepcao"); }),
            "Servidor para MDFeRetRecepcao não definido no arquivo: " + hom.string());
  // A state without a section gives the same exception and wording as a service missing from an
  // existing section.
  m.UF = "MG";
  EXPECT_EQ(Mensagem<EqbkMDFeEnderecoNaoEncontradoException>([&] { m.ObterUrlServidor("MDFeRecepcao"); }),
            "Servidor para MDFeRecepcao não definido no arquivo: " + hom.string());
  // The file rewritten while the component holds it open is read again.
  m.UF = "SP";
  // Addresses may not be kept from the earlier read: the next call has to return the new one
  // without a new component or any reset.
  fb::writeFileAtomic(hom, "[SP]\r\nMDFeRecepcao=https://novo.exemplo/MDFeRecepcao\r\n");
  EXPECT_EQ(m.ObterUrlServidor("MDFeRecepcao"), "https://novo.exemplo/MDFeRecepcao");
  // Production takes the other file.
  m.Ambiente = akProducao;
  // The homologation file still exists at this point, so the error naming the production path
  // shows there is no fallback between the two.
  EXPECT_EQ(Mensagem<EqbkMDFeArquivoNaoEncontradoException>([&] { m.ObterUrlServidor("MDFeRecepcao"); }),
            "O arquivo de servidores informado não existe: " + p("MDF/mdfeServidoresProd.ini"));
}

TEST_F(MDFeComponentTest, CarregarTemplateReadsTheBytesAsTheyAre) {
  TqbkMDFe m;
  // Given without the final separator, which the component adds: the expected path has one before
  // envio.xml.
  m.SetDiretorioTemplates("MDF\\Templates");
  EXPECT_EQ(Mensagem<EqbkMDFeArquivoNaoEncontradoException>([&] { m.CarregarTemplate("envio.xml"); }),
            "Arquivo de template não encontrado: " + p("MDF/Templates/envio.xml"));
  fs::create_directories(programa / "MDF" / "Templates");
  // The %s must survive too, because loading does no formatting, and the bare bytes e7 and e3 are
  // not valid UTF-8, so any conversion would change or reject them.
  const std::string bytes = "<a>%s</a>\r\n<b>\xe7\xe3o</b>";  // Windows-1252 bytes stay as they are
  // The file on disk differs from the requested name in its letter case, and is still found where
  // file names are case-sensitive.
  fb::writeFileAtomic(programa / "MDF" / "Templates" / "Envio.XML", bytes);
  EXPECT_EQ(m.CarregarTemplate("envio.xml"), bytes);
}

TEST_F(MDFeComponentTest, EventsAreSkippedWhenUnassigned) {
  TqbkMDFe m;
  // These three calls run before any handler is set and must simply return; calling an empty
  // std::function would throw.
  m.DoProgress("x");
  m.DoProgressFmt("%s: %d", "a", 1);
  m.DoXmlDestinatario("f", "x", tpEnvio);
  // All three handlers write to one list, so the final comparison checks the order of the events
  // as well as their content.
  std::vector<std::string> visto;
  m.OnProgress = [&](const std::string& s) { visto.push_back(s); };
  m.OnXmlDestinatario = [&](const std::string& f, const std::string& x, TTipoXMLDestinatario t) {
    // The enumeration is recorded as its number: tpEncerramento appears as 2 in the expected text.
    visto.push_back(f + "|" + x + "|" + std::to_string(t));
  };
  m.OnLog = [&](const std::string& s, const std::string& id, const std::string& f) {
    // Only the file name is kept, since the folder lies under a temporary path that differs
    // between runs.
    visto.push_back(s + "|" + id + "|" + fs::path(f).filename().string());
  };
  m.DoProgressFmt("AssinarMDFe: %s %d", "passo", 2);
  m.DoXmlDestinatario("chave-mdfe.xml", "<x/>", tpEncerramento);
  // Every log file the utility object writes is reported.
  m.ObterKarstUtils().SalvarLog("<a/>", "env-lot", m.DiretorioLog(), "", "123");
  EXPECT_EQ(visto, (std::vector<std::string>{"AssinarMDFe: passo 2", "chave-mdfe.xml|<x/>|2", "env-lot|123|123-env-lot.xml"}));
}
