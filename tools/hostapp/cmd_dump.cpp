// "dump": creates channels through the plug-ins of "./module.txt", lets them
// run for a moment and prints the manager's channel table text (command
// 0xF0002): state, failure reasons, decoder, sizes, displays, fifo, data
// centres, the manager's threads, VCA alarm counts and snapshot counters.
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "hostapp.h"
#include "manager_host.h"

namespace {

int Quiet(int, int, void *, TIpChan *) { return 0; }

int Dump(const std::vector<std::string> &args) {
  std::string library = hostapp::ManagerLibraryPath();
  double wait = 2;
  hostapp::CameraPassword password;
  std::vector<std::string> texts;
  for (size_t i = 0; i < args.size(); ++i) {
    const std::string &a = args[i];
    if (password.TakeOption(args, i)) continue;
    if (a == "--lib" && i + 1 < args.size()) {
      library = args[++i];
    } else if (a == "--wait" && i + 1 < args.size()) {
      if (!hostapp::ParseSeconds("dump", a, args[i + 1], 0, 3600, &wait)) return 2;
      ++i;
    } else if (a.compare(0, 2, "--") == 0) {
      std::fprintf(stderr, "dump: unknown option %s\n", a.c_str());
      return 2;
    } else {
      texts.push_back(a);
    }
  }
  std::vector<TIpChanPara> paras(texts.size());
  for (size_t n = 0; n < texts.size(); ++n)
    if (!hostapp::ParseChannel("dump", texts[n], false, password.value(), &paras[n])) return 2;
  if (paras.empty() || paras.size() > FEEDBAY_MAX_CHANNELS) {
    std::fprintf(stderr, "dump: give 1 to %d channels\n", FEEDBAY_MAX_CHANNELS);
    return 2;
  }
  hostapp::ManagerApi api;
  if (!hostapp::LoadManager(library, &api) || !hostapp::StartManager(api)) return 1;
  std::vector<TIpChan *> chans;
  for (TIpChanPara &p : paras) {
    TIpChan *c = api.create(&p);
    std::memset(p.m_tInfor.m_strUserPsw, 0, sizeof p.m_tInfor.m_strUserPsw);
    if (c == nullptr)
      std::printf("channel %d: not created\n", p.m_iChanNo);
    else
      chans.push_back(c);
  }
  // The manager takes no reports for a channel without a callback; a
  // restart repeats those made while it had none.
  for (TIpChan *c : chans) {
    __atomic_store_n(&TIPCHAN_HEAD(c)->m_pCallback, &Quiet, __ATOMIC_RELEASE);
    TIPCHAN_HEAD(c)->m_pDoCmd(IPCHAN_CMD_STOP, nullptr, c);
    TIPCHAN_HEAD(c)->m_pDoCmd(IPCHAN_CMD_START, nullptr, c);
  }
  int r = 1;
  if (!chans.empty()) {
    usleep(static_cast<useconds_t>(wait * 1e6));
    std::vector<char> text(FEEDBAY_DUMP_SIZE, 0);
    r = TIPCHAN_HEAD(chans[0])->m_pDoCmd(IPCHAN_CMD_DUMP, text.data(), chans[0]);
    std::fwrite(text.data(), 1, strnlen(text.data(), text.size()), stdout);
  }
  for (TIpChan *c : chans) api.destroy(c);
  api.uninit();
  std::printf("stopped\n");
  return r == 0 && chans.size() == paras.size() ? 0 : 1;
}

}  // namespace

QXHOSTAPP_COMMAND(dump, "dump",
                  "[--wait S] [--password PASS] [--lib PATH] number:type:address[:port[:user]]...  create "
                  "channels, let them run S seconds (2) and print the manager's channel table (password from "
                  "QX_CAMERA_PASSWORD or --password)",
                  Dump);
