// The NFS-e printing and e-mail installed on the NFS-e environment, with the SMTP settings the
// robot's NFS-e print and verb tests share (server on 127.0.0.1, the sink's user and password;
// the port is the sink's, set by each test) and e-mail after the issue switched on.
#pragma once

#include "AmbienteNFSe.h"

#include "robot/processor/nfe/EmailNFe.h"
#include "robot/processor/nfse/EventosNFSe.h"
#include "robot/processor/nfse/ImpressaoNFSe.h"

#include <QCheckBox>
#include <QLineEdit>

#include <memory>

namespace nfseimpteste {

constexpr const char* kUsuario = "robo@empresa.com.br";
constexpr const char* kSenha = "s3nh@ smtp&+";

inline std::shared_ptr<robo::TImpressaoNFSe> InstalarComEmail(AmbienteNFSe& amb) {
  robo::TFAgente& a = *amb.a;
  auto imp = robo::InstalarImpressaoNFSe(a, amb.nfse, *amb.fluxo->email);
  a.Edit1->setText("127.0.0.1");
  a.Edit2->setText(kUsuario);
  a.Edit4->setText(kUsuario);
  a.Edit7->setText(kSenha);
  a.CheckBox3->setChecked(true);
  return imp;
}

}  // namespace nfseimpteste
