// The MDF-e component and document adapter set up for one company: environment, layout version
// and mapping file, certificate, servers files, folders under the home, the DAMDFE's logo, copies
// and templates, the issuer's state; then the component writes its configuration file.
#include "robot/processor/mdfe/ProcessarMDFe.h"

#include "common/Paths.h"
#include "fiscal/mdfe/qbkMDFe.h"
#include "platform/server/CertificateStore.h"
#include "robot/AGENTE_V05.h"
#include "robot/processor/shared/Conversoes.h"
#include "robot/uUtilitarios.h"
#include "robot/processor/shared/SqlEmpresa.h"

namespace robo {

using namespace conversoes;

namespace fs = std::filesystem;

namespace {

std::string pasta(const fs::path& p) { return p.string() + "/"; }

fb::mdfe::TCertificadoKind tipoCertificado(const QString& t) {
  if (t == "Smartcard") return fb::mdfe::ckSmartCard;
  if (t == "Active Diretory") return fb::mdfe::ckActiveDiretory;
  if (t == "Memory") return fb::mdfe::ckMemory;
  if (t == "Local Machine") return fb::mdfe::ckLocalMachine;
  return fb::mdfe::ckFile;
}

}  // namespace

void TFluxoMDFe::ConfigurarMDFe(ContextoComando& c, const QVariant& empresa, int tipoEmissao, const QString& cnpj) {
  (void)c;
  fb::mdfe::TqbkMDFe& mdfe = *qbkMDFe1;
  AdaptadorMDFe& lattice = *qbkMdfeLattice1;
  const ParametrosPagina par = form_.parametros();
  const fs::path h = home();
  const db::SqlDialeto& d = form_.Servidor.dialeto();
  if (!arquivosInstalados_) {
    fb::mdfe::InstalarArquivosMDFe(h.string(), pastaPacotesEsquemas.string());
    arquivosInstalados_ = true;
  }
  fs::create_directories(h / "MDF" / "log");
  fs::create_directories(h / "XmlDestinatario");

  // 1 to 5.
  proc_.InicioComando = QDateTime::currentDateTime();
  mdfe.Ambiente = par.ambienteProducao ? fb::mdfe::akProducao : fb::mdfe::akHomologacao;
  lattice.SetVersao("3.00");
  lattice.SetMappingFileName((h / "MDF" / "Esquemas" / "3.00" / "Mapping.txt").string());
  mdfe.TipoCertificado = tipoCertificado(par.tipoCertificado);
  // A kind this system cannot use fails here, under the set-up's retry, with the outside
  // layer's own message.
  if (mdfe.TipoCertificado == fb::mdfe::ckActiveDiretory)
    fb::platform::resolveCredential({static_cast<int>(mdfe.TipoCertificado), {}, {}, {}});
  mdfe.ArquivoServidoresHom = (h / "MDF" / "mdfeServidoresHom.ini").string();
  mdfe.ArquivoServidoresProd = (h / "MDF" / "mdfeServidoresProd.ini").string();
  mdfe.EnderecoAtualizacaoServidores = s(enderecoAtualizacaoServidores);

  // 6. The company. Without a certificate the set-up goes on and the signature fails later.
  const db::Resultado emp = form_.Servidor.consultar(sql_empresa::empresa(d), {empresa});
  if (emp.vazio()) throw ERobo("Empresa " + empresa.toString() + " não encontrada em EMPRESAS_USUARIAS");
  const QString pin = emp.valor(0, "PIN").toString();
  if (!pin.isEmpty()) mdfe.PinCode = s(pin);
  mdfe.NomeCertificado = s(emp.valor(0, "CERTIFICADO").toString());
  mdfe.CNPJ = s(cnpj);

  // 7. Folders.
  mdfe.SetDiretorioLog(pasta(h / "MDF" / "log"));
  mdfe.SetDiretorioEsquemas(pasta(h / "MDF" / "Esquemas"));
  mdfe.SetDiretorioTemplates(pasta(h / "MDF" / "Templates"));
  mdfe.SetDiretorioXmlDestinatario(pasta(h / "XmlDestinatario"));
  mdfe.SetDiretorioTemporario(pasta(h));
  mdfe.SetDiretorioLogErro(pasta(h));
  lattice.SetDiretorioLogErro(pasta(h));

  // 8. The issuer's logo, cleared first so that no other company's logo stays.
  fb::mdfe::TDAMDFESettings& damdfe = mdfe.DAMDFESettings();
  damdfe.LogotipoEmitente.clear();
  const QString logoNfe = emp.valor(0, "LOGO_NFE").toString().trimmed();
  if (!logoNfe.isEmpty()) {
    damdfe.LogotipoEmitente = ArquivoLogoParceiro(form_.PastaLogosParceiro, logoNfe).string();
  } else if (!par.logoEmitente.trimmed().isEmpty()) {
    damdfe.LogotipoEmitente = s(par.logoEmitente.trimmed());
  }

  // 9. The state of the company's address.
  const db::Resultado uf = form_.Servidor.consultar(sql_mdfe::estadoDaEntidade(d), {emp.valor(0, "ENTIDADE")});
  mdfe.UF = uf.vazio() ? std::string() : s(uf.valor(0, "ESTADO").toString().trimmed());
  mdfe.ValidarEsquemaAntesEnvio = par.validarEsquemaMDFe;

  // 10.
  if (tipoEmissao == 1) mdfe.ModoOperacao = fb::mdfe::moNormal;
  else if (tipoEmissao == 2) mdfe.ModoOperacao = fb::mdfe::moContingencia;

  // 11. The DAMDFE templates: the folder of the template setting (relative: under the home;
  // empty: the home's DAMDFE layouts).
  damdfe.QtdeCopias = par.copiasDamdfe;
  const QString gabarito = par.gabaritoMDFe.trimmed();
  fs::path dir = h / "MDF" / "Templates" / "Damdfe";
  if (!gabarito.isEmpty()) {
    const fs::path p(fb::toPosixPath(s(gabarito)));
    dir = (p.is_relative() ? h / p : p).parent_path();
  }
  damdfe.ModeloRetrato = (dir / "Retrato.rtm").string();
  damdfe.ModeloPaisagem = (dir / "Paisagem.rtm").string();

  // 12.
  lattice.SetConfigSection("XMLENVIO");
  mdfe.SaveConfig(std::string());
}

}  // namespace robo
