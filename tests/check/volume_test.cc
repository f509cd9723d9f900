// Where the host's root is mounted, read from a mount table as Linux gives
// it, and whether the run lock reaches other machines there.

#include "check/volume.h"

#include <gtest/gtest.h>

#include <string>

namespace {

// A mount table with the kinds of mount a shared host tree sits on.
const std::string TABLE =
    "22 1 8:1 / / rw,relatime shared:1 - ext4 /dev/sda1 rw\n"
    "30 22 0:40 / /srv/nfs rw,relatime shared:2 - nfs4 fs:/bbs rw,vers=4.2,local_lock=none\n"
    "31 22 0:41 / /srv/nfs3 rw - nfs fs:/bbs rw,vers=3,nolock,local_lock=all\n"
    "32 22 0:42 / /srv/nfs3lock rw - nfs fs:/bbs rw,vers=3,local_lock=none\n"
    "33 22 0:43 / /srv/smb rw - cifs //fs/bbs rw,vers=3.1.1,cache=strict\n"
    "34 22 0:44 / /srv/smbnobrl rw - cifs //fs/bbs rw,vers=3.0,nobrl\n"
    "35 22 0:45 / /srv/my\\040bbs rw,nosuid,nodev master:7 - fuse.sshfs bbs@fs: rw,user_id=0\n"
    "36 22 0:46 / /mnt/ntfs rw - fuseblk /dev/sdb1 rw\n"
    "37 22 0:47 / /srv/nfs rw - fuse.sshfs over@fs: rw\n";

TEST(CheckVolume, TheMountOfARootIsTheLongestAndLatestAboveIt) {
  struct Case {
    std::string path;
    std::string point;
    std::string type;
  };
  const Case cases[] = {
      {"/srv/bbs", "/", "ext4"},
      {"/srv/nfs3/host", "/srv/nfs3", "nfs"},
      // A folder whose name begins as a mount point's does is not below it.
      {"/srv/nfs3lockx", "/", "ext4"},
      {"/srv/nfs3lock", "/srv/nfs3lock", "nfs"},
      {"/srv/my bbs/root", "/srv/my bbs", "fuse.sshfs"},
      // Mounted over an earlier mount: the later one is what the path reaches.
      {"/srv/nfs/root", "/srv/nfs", "fuse.sshfs"},
  };
  for (const Case& c : cases) {
    MountEntry mount;
    ASSERT_TRUE(find_mount(TABLE, c.path, &mount)) << c.path;
    EXPECT_EQ(mount.point, c.point) << c.path;
    EXPECT_EQ(mount.type, c.type) << c.path;
  }
  MountEntry none;
  EXPECT_FALSE(find_mount("garbage\n\n", "/srv", &none));
}

TEST(CheckVolume, TheLockReachesOtherMachinesOnlyWhereTheMountSendsItToTheServer) {
  struct Case {
    std::string path;
    VolumeKind kind;
    const char* release;
    bool reaches;
    std::string says;  // a part of what it says
  };
  const Case cases[] = {
      {"/srv/nfs/x", VolumeKind::Fuse, "6.1.0", false, "FUSE file system (fuse.sshfs)"},
      {"/srv/my bbs", VolumeKind::Fuse, "6.1.0", false, "mount it on each as NFSv4 or SMB3"},
      {"/srv/nfs3", VolumeKind::Network, "6.1.0", false, "without nolock and with local_lock=none"},
      {"/srv/nfs3lock", VolumeKind::Network, "6.1.0", true, "lockd and statd"},
      {"/srv/smb", VolumeKind::Network, "6.1.0", true, "sends the lock to the server"},
      {"/srv/smb", VolumeKind::Network, "5.4.0-42-generic", false, "kernels from 5.5 on"},
      {"/srv/smbnobrl", VolumeKind::Network, "6.1.0", false, "without nobrl"},
  };
  for (const Case& c : cases) {
    MountEntry mount;
    ASSERT_TRUE(find_mount(TABLE, c.path, &mount)) << c.path;
    const LockReach reach = lock_reach(c.kind, mount, c.release);
    EXPECT_EQ(reach.reaches, c.reaches) << c.path << " " << c.release;
    EXPECT_NE(reach.how.find(c.says), std::string::npos) << c.path << ": " << reach.how;
  }
  // NFSv4 as its own type.
  MountEntry nfs4{"/srv/nfs", "nfs4", "fs:/bbs", "rw,vers=4.2,local_lock=none"};
  EXPECT_TRUE(lock_reach(VolumeKind::Network, nfs4, "6.1.0").reaches);
  nfs4.options = "rw,vers=4.2,local_lock=flock";
  EXPECT_FALSE(lock_reach(VolumeKind::Network, nfs4, "6.1.0").reaches);
}

}  // namespace
