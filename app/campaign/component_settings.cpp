/*
 * Puts the phone and voice components into the fixed state a calling run expects: voice media,
 * owner privilege, no dial-tone wait and no modem icon, then 8000 Hz mono 16-bit recording with
 * auto-repeat, the VU meter, background sound and silence detection off.
 */
#include "component_settings.h"

namespace rvx::app {

void applyComponentSettings(KDPhone& phone, DOReroz& voice) {
    phone.SetAutoDisconnect(true);
    phone.SetMediaMode(mmVoice);
    phone.SetLinePrivilege(lpOwner);
    // The handset and the auxiliary device get the same microphone gain and speaker volume.
    for (TExtDev* d : {&phone.ExtDevHandSet(), &phone.ExtDevAux()}) {
        d->SetMicGain(10);
        d->SetSpeakerVolume(10);
    }
    phone.ModemSpeaker().SetVolume(svDefault);
    phone.ModemSpeaker().SetMode(smDefault);
    phone.SetShowModemIcon(false);
    phone.SetWaitForDialTone(false);
    phone.SetTimeOut(10000);
    phone.SetInitialRingNumber(1);
    phone.SetAddressID(0);

    voice.AutoRepeat = false;
    // The play and record timers stay disabled; only their intervals are set.
    voice.TimerPlay().SetEnabled(false);
    voice.TimerPlay().SetMilliseconds(1000);
    voice.TimerRec().SetEnabled(false);
    voice.TimerRec().SetMilliseconds(1000);
    voice.EnableVUMeter = false;
    voice.SetFmtRecSamplesPerSec(8000);
    voice.SetFmtRecChannels(1);
    voice.SetFmtRecBitsPerSample(16);
    voice.SilenceDetection().SetEnabled(false);
    voice.SilenceDetection().SetSeconds(3);
    voice.SilenceDetection().SetLevel(6500);
    voice.BackgroundEnabled = false;
    voice.BackgroundVolume = 50;
    voice.BackgroundAutoRepeat = true;
}

}  // namespace rvx::app
